#!/usr/bin/env bash
# What decoding ahead costs in reads of the CHD: the whole run on the maximal CNX disc as a
# CHD (as bench/chd_run.sh makes it) on one core (taskset -c 0, no workers) and on all the
# cores the process may use, with a library preloaded into the real executable
# (bench/read_shim.cc) that counts every read of the .chd and the bytes it gave. Then the
# same two runs with every read of the .chd made to take DELAY_MS (default 30), as on an
# optical drive that seeks for each, timed; the two ways must write the same files.
#
#   bench/chd_read_ahead.sh [RUNS [DELAY_MS]]   (default 5 runs of the fast reads, 1 of the
#                                                slow, 30 ms; needs chdman and taskset)
set -euo pipefail
runs=${1:-5}
delay_ms=${2:-30}
cd "$(dirname "$0")/.."
command -v chdman >/dev/null || { echo "chdman is not installed (Debian package mame-tools)"; exit 1; }
cmake --preset default >/dev/null
cmake --build --preset default --target quarrenfold-extract sample-disc qf_read_shim >/dev/null
bin=build/default
work=$PWD/$bin/bench-read-ahead
rm -rf "$work"
mkdir -p "$work"
tool=$PWD/$bin/src/quarrenfold-extract
shim=$PWD/$bin/bench/libqf_read_shim.so

"$bin/tools/sample-disc" --max --cnx --image "$work"
chdman createcd -i "$work/disc.cue" -o "$work/disc.chd" >/dev/null 2>&1
rm "$work/disc.bin" "$work/disc.cue"

. bench/common.sh

# run CORES DELAY_US: one run into a fresh folder named after CORES; prints the reads, the
# bytes and the wall time in microseconds.
run() {
  local pin=()
  [ "$1" = one ] && pin=(taskset -c 0)
  rm -rf "$work/$1" "$work/log" && mkdir -p "$work/$1"
  local start
  start=$(now_us)
  (cd "$work/$1" && LD_PRELOAD=$shim QF_SHIM_FILE=disc.chd QF_SHIM_LOG=$work/log QF_SHIM_DELAY_US=$2 \
    "${pin[@]}" "$tool" "$work/disc.chd" >/dev/null)
  local took=$(($(now_us) - start))
  echo "$(awk '{print $2, $4}' "$work/log") $took"
}

printf '%-22s %8s %12s %12s\n' "" reads bytes "wall time"
for speed in fast slow; do
  delay=0 n=$runs
  [ $speed = slow ] && delay=$((delay_ms * 1000)) n=1
  rm -f "$work"/*.us
  for ((r = 0; r < n; r++)); do
    for c in one all; do
      read -r reads bytes us <<<"$(run $c $delay)"
      echo "$reads $bytes" >"$work/$c.count"
      echo "$us" >>"$work/$c.us"
    done
    diff -r "$work/one" "$work/all" >/dev/null || { echo "the two runs wrote different files"; exit 1; }
  done
  for c in one all; do
    read -r reads bytes <"$work/$c.count"
    t=$(median <"$work/$c.us")
    label="$speed reads, $c core$([ $c = one ] || echo s)"
    [ $speed = slow ] && label="$delay_ms ms reads, $c core$([ $c = one ] || echo s)"
    printf '%-22s %8s %12s %10.1fms\n' "$label" "$reads" "$bytes" "$(echo "$t/1000" | bc -l)"
  done
done
echo "CHD $(stat -c %s "$work/disc.chd") bytes; fast reads: median of $runs interleaved runs, slow: one"
