#!/usr/bin/env bash
# A whole run on the maximal disc (sample-disc --max) in every form a disc is kept in, against
# the same run on its raw .bin: the .iso, the .bin, and the forms written from the same raw
# image (PBP, ECM where the build has it, CloneCD, Media Descriptor). Interleaved run by run
# with each form's I/O floor (its data file read whole, the same files written); prints
# median wall times, the ratios to the .bin and to the floor, and the peak RSS of each. For the PBP it
# also times zlib alone inflating every block of the disc once, the cost a PBP cannot avoid.
#
#   bench/forms_run.sh [RUNS]   (default 21)
set -euo pipefail
runs=${1:-21}
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target quarrenfold-extract sample-disc io-floor >/dev/null
bin=build/default
work=$PWD/$bin/bench-forms
rm -rf "$work"
mkdir -p "$work/raw" "$work/iso" "$work/out"
tool=$PWD/$bin/src/quarrenfold-extract
"$bin/tools/sample-disc" --max --image --forms "$work/raw"
"$bin/tools/sample-disc" --max --iso "$work/iso"
. bench/common.sh

whats=(bin iso pbp ccd mds)
[ -f "$work/raw/disc.bin.ecm" ] && whats+=(ecm)
source_of() {
  case $1 in
    iso) echo "$work/iso/disc.iso" ;;
    ecm) echo "$work/raw/disc.bin.ecm" ;;
    *) echo "$work/raw/disc.$1" ;;
  esac
}
run_tool() { "$tool" -q "$(source_of "$1")"; }  # WHAT
# The file a form's sectors are read from, which its floor reads whole.
data_of() {
  case $1 in
    ccd) echo "$work/raw/disc.img" ;;
    mds) echo "$work/raw/disc.mdf" ;;
    *) source_of "$1" ;;
  esac
}
compare_and_time 0 "${whats[@]}"
(cd "$work/out" && for f in *; do echo "$f $(stat -c %s "$f")"; done) >"$work/manifest"
# Each form's floor (io-floor: its data file read whole and the same files written, as the
# tool writes them: without a name and then linked, on Linux), run by run beside the tool.
floor_mode=--safe
[ "$(uname -s)" = Linux ] && floor_mode=--unnamed
for ((r = 0; r < runs; r++)); do
  for what in "${whats[@]}"; do
    timed_run "$what"
    rm -rf "$work/out" && mkdir -p "$work/out"
    start=$(now_us)
    "$bin/tools/io-floor" "$floor_mode" "$(data_of "$what")" "$work/manifest" "$work/out"
    echo $(($(now_us) - start)) >>"$work/floor-$what.us"
  done
done

# zlib alone on the PBP's blocks: every block of the disc inflated once, from memory.
inflate_us=$(python3 - "$work/raw/disc.pbp" <<'PY'
import struct, sys, time, zlib
data = open(sys.argv[1], "rb").read()
psar = struct.unpack_from("<I", data, 36)[0]
start = struct.unpack_from("<I", data, psar + 0xBFC)[0] + psar
blocks = []
for k in range(0xFC000 // 32):
    at, n = struct.unpack_from("<IH", data, psar + 0x4000 + 32 * k)
    if n == 0:
        break
    blocks.append(data[start + at:start + at + n])
best = None
for _ in range(5):
    t = time.perf_counter()
    for b in blocks:
        if len(b) != 0x9300:
            zlib.decompressobj(-15).decompress(b)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(int(best * 1e6))
PY
)

echo "whole run on the maximal disc in every form, median of $runs interleaved runs (wall time)"
printf '%-5s %10s %8s %10s %8s %22s\n' form time "/ .bin" floor "/ floor" "peak RSS (median, range)"
base=$(median <"$work/bin.us")
for what in "${whats[@]}"; do
  t=$(median <"$work/$what.us")
  for ((i = 0; i < 9; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    (cd "$work/out" && /usr/bin/time -v "$tool" -q "$(source_of "$what")" 2>&1 >/dev/null) |
      awk -F': ' '/Maximum resident/ {print $2}'
  done >"$work/$what.rss"
  f=$(median <"$work/floor-$what.us")
  printf '%-5s %8.1fms %7.2fx %8.1fms %7.2fx %9s KiB (%s-%s)\n' "$what" \
    "$(echo "$t/1000" | bc -l)" "$(echo "$t/$base" | bc -l)" "$(echo "$f/1000" | bc -l)" \
    "$(echo "$t/$f" | bc -l)" "$(median <"$work/$what.rss")" \
    "$(sort -n "$work/$what.rss" | head -1)" "$(sort -n "$work/$what.rss" | tail -1)"
done
pbp=$(median <"$work/pbp.us")
printf 'pbp: zlib inflating every block once takes %.1fms; the run is %.2fx (.bin + inflating)\n' \
  "$(echo "$inflate_us/1000" | bc -l)" "$(echo "$pbp/($base + $inflate_us)" | bc -l)"
echo "raw image: $(stat -c %s "$work/raw/disc.bin") bytes, PBP: $(stat -c %s "$work/raw/disc.pbp") bytes"
