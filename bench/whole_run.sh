#!/usr/bin/env bash
# The whole run against the I/O floor on the four maximal discs (every entry plain, every
# entry CNX-compressed, every entry CNX-compressed with references of at most 8 bytes, every
# picture a noisy gradient and CNX-compressed), interleaved run by run with three floors (see
# tools/io_floor.cc); prints median wall times, the ratios tool / floor, for the CNX discs
# the time the decoder alone takes over the same entries (disc_decode_bench) and what the run
# costs beyond decoding, (tool - decoding) / floor, and the tool's peak resident memory
# (median and range of 9 runs: it varies by a few hundred KiB from run to run with how many
# pages of the shared libraries the kernel maps around each fault).
#
#   bench/whole_run.sh [RUNS]   (default 21)
set -euo pipefail
runs=${1:-21}
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target quarrenfold-extract sample-disc io-floor \
  disc_decode_bench >/dev/null
bin=build/default
work=$bin/bench-run
rm -rf "$work"
mkdir -p "$work"
tool=$PWD/$bin/src/quarrenfold-extract
floor=$PWD/$bin/tools/io-floor
printf 'q\n' >"$work/answer"

run_tool() {  # DISC OUT
  (cd "$2" && QUARRENFOLD_DRIVE_Q=$1 "$tool" <"$OLDPWD/$work/answer" >/dev/null)
}
. bench/common.sh

kinds=(plain cnx short noisy)
for kind in "${kinds[@]}"; do
  disc=$PWD/$work/disc-$kind
  case $kind in
    plain) "$bin/tools/sample-disc" --max "$disc" ;;
    cnx) "$bin/tools/sample-disc" --max --cnx "$disc" ;;
    short) "$bin/tools/sample-disc" --max --cnx --short "$disc" ;;
    noisy) "$bin/tools/sample-disc" --max --cnx --noisy "$disc" ;;
  esac
  mkdir -p "$work/ref-$kind"
  run_tool "$disc" "$work/ref-$kind"
  (cd "$work/ref-$kind" && for f in *; do echo "$f $(stat -c %s "$f")"; done) >"$work/$kind.manifest"
done

floors=(floor safe)
[ "$(uname -s)" = Linux ] && floors+=(unnamed)
for ((r = 0; r < runs; r++)); do
  for kind in "${kinds[@]}"; do
    disc=$PWD/$work/disc-$kind
    for what in tool "${floors[@]}"; do
      out=$work/out
      rm -rf "$out" && mkdir -p "$out"
      sync -f "$work" 2>/dev/null || true
      start=$(now_us)
      case $what in
        tool) run_tool "$disc" "$out" ;;
        floor) "$floor" "$disc" "$work/$kind.manifest" "$out" ;;
        *) "$floor" --"$what" "$disc" "$work/$kind.manifest" "$out" ;;
      esac
      echo $(($(now_us) - start)) >>"$work/$kind-$what.us"
    done
  done
done

ms() { printf '%.1fms' "$(echo "$1/1000" | bc -l)"; }
ratio() { printf '%.2fx' "$(echo "$1/$2" | bc -l)"; }
echo "whole run on the maximal disc, median of $runs interleaved runs (wall time). Floors: each"
echo "file created under its name; under a temporary name, then renamed (safe); without a"
echo "name, then linked (unnamed, as the tool writes on Linux). Decoding: the decoder alone over"
echo "the disc's compressed entries; beyond: (tool - decoding) / floor."
printf '%-7s %9s %9s %7s %9s %7s %9s %7s %9s %7s %7s %s\n' disc tool floor ratio safe ratio \
  unnamed ratio decoding beyond "beyond unnamed" "peak RSS (median, range)"
for kind in "${kinds[@]}"; do
  t=$(median <"$work/$kind-tool.us")
  f=$(median <"$work/$kind-floor.us")
  sf=$(median <"$work/$kind-safe.us")
  uf=$f
  [ -f "$work/$kind-unnamed.us" ] && uf=$(median <"$work/$kind-unnamed.us")
  for ((i = 0; i < 9; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    (cd "$work/out" && QUARRENFOLD_DRIVE_Q=$PWD/../disc-$kind /usr/bin/time -v "$tool" \
      <"$OLDPWD/$work/answer" 2>&1 >/dev/null) | awk -F': ' '/Maximum resident/ {print $2}'
  done >"$work/$kind.rss"
  rss=$(median <"$work/$kind.rss")
  dec=0
  if [ "$kind" != plain ]; then
    dec=$("$bin/bench/disc_decode_bench" --benchmark_repetitions="$runs" \
      --benchmark_report_aggregates_only=true --benchmark_format=csv "$work/disc-$kind" \
      2>/dev/null | awk -F, '/_median"/ {print $3 * 1000}')
  fi
  low=$(sort -n "$work/$kind.rss" | head -1)
  high=$(sort -n "$work/$kind.rss" | tail -1)
  printf '%-7s %9s %9s %7s %9s %7s %9s %7s %9s %7s %7s %s KiB (%s-%s)\n' "$kind" "$(ms "$t")" \
    "$(ms "$f")" "$(ratio "$t" "$f")" "$(ms "$sf")" "$(ratio "$t" "$sf")" "$(ms "$uf")" \
    "$(ratio "$t" "$uf")" "$(ms "$dec")" "$(ratio "($t-$dec)" "$f")" "$(ratio "($t-$dec)" "$uf")" \
    "$rss" "$low" "$high"
done
echo "files per run: $(wc -l <"$work/plain.manifest"), bytes read: $(du -cb "$work"/disc-plain/* | tail -1 | cut -f1) (plain)"
