#!/usr/bin/env bash
# A whole run on the maximal disc (sample-disc --max) as a raw image against the same disc
# as a cooked one, whose sectors carry nothing to check: the raw Mode 2 .bin through its cue
# sheet and alone (every sector checked, the address too), and the .iso; with BASELINE, the
# tool at that path on the .bin's cue sheet as well (a build from before the sectors were
# checked). Interleaved run by run; prints median wall times and the ratios to the .iso.
#
#   [BASELINE=path/to/quarrenfold-extract] bench/raw_run.sh [RUNS]   (default 21)
set -euo pipefail
runs=${1:-21}
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target quarrenfold-extract sample-disc >/dev/null
bin=build/default
work=$PWD/$bin/bench-raw
rm -rf "$work"
mkdir -p "$work/raw" "$work/iso" "$work/out"
tool=$PWD/$bin/src/quarrenfold-extract
"$bin/tools/sample-disc" --max --image "$work/raw"
"$bin/tools/sample-disc" --max --iso "$work/iso"
. bench/common.sh

whats=(iso cue bin)
[ -n "${BASELINE:-}" ] && whats+=(baseline)
source_of() {
  case $1 in
    iso) echo "$work/iso/disc.iso" ;;
    cue | baseline) echo "$work/raw/disc.cue" ;;
    bin) echo "$work/raw/disc.bin" ;;
  esac
}
run_tool() {  # WHAT
  local t=$tool
  [ "$1" = baseline ] && t=$BASELINE
  "$t" "$(source_of "$1")"
}
compare_and_time "$runs" "${whats[@]}"

echo "whole run on the maximal disc, median of $runs interleaved runs (wall time)"
printf '%-10s %10s %8s\n' image time "/ .iso"
iso=$(median <"$work/iso.us")
for what in "${whats[@]}"; do
  t=$(median <"$work/$what.us")
  printf '%-10s %8.1fms %7.2fx\n' "$what" "$(echo "$t/1000" | bc -l)" "$(echo "$t/$iso" | bc -l)"
done
echo "raw image: $(stat -c %s "$work/raw/disc.bin") bytes, cooked: $(stat -c %s "$work/iso/disc.iso") bytes"
