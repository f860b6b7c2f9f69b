#!/usr/bin/env bash
# A whole run on a CHD against what a user would do without CHD support: chdman extractcd
# to a .bin/.cue, then the tool on the cue sheet. The disc is the maximal one with every
# entry CNX-compressed (sample-disc --max --cnx), as a raw Mode 2 image made into a CHD by
# chdman with its default codecs. Both are timed on all the cores the process may use, on
# four (taskset -c 0-3, where there are more) and on one (taskset -c 0), interleaved run by
# run; prints median wall times, the ratios and the tool's peak resident memory. On one core
# it also times the tool on the raw .bin/.cue the CHD was made from, and the CHD reader alone
# giving every sector of the CHD once (chd_decode_bench: every hunk read, checked and
# decoded once): what the run on the CHD costs beyond reading the CHD is set against the run
# on the .bin. The reader alone runs once in every round of runs, beside the tool's.
#
#   bench/chd_run.sh [RUNS]   (default 11; needs chdman, taskset, Debian's time and bc)
set -euo pipefail
runs=${1:-11}
cd "$(dirname "$0")/.."
command -v chdman >/dev/null || { echo "chdman is not installed (Debian package mame-tools)"; exit 1; }
cmake --preset default >/dev/null
cmake --build --preset default --target quarrenfold-extract sample-disc \
  chd_decode_bench >/dev/null
bin=build/default
work=$PWD/$bin/bench-chd
rm -rf "$work"
mkdir -p "$work/out"
tool=$PWD/$bin/src/quarrenfold-extract

"$bin/tools/sample-disc" --max --cnx --image "$work"
chdman createcd -i "$work/disc.cue" -o "$work/disc.chd" >/dev/null 2>&1

. bench/common.sh

# The taskset arguments for a set of cores: all, four, one.
pin_for() {
  case $1 in
    four) echo "taskset -c 0-3" ;;
    one) echo "taskset -c 0" ;;
  esac
}
cores=$(nproc)
sets=(all)
[ "$cores" -gt 4 ] && sets+=(four)
sets+=(one)  # also the figures beside the .bin and the reader alone

# run WHAT CORES: one timed run into a fresh output folder.
run() {
  local pin
  read -ra pin <<<"$(pin_for "$2")"
  rm -rf "$work/out" "$work/x.bin" "$work/x.cue" && mkdir -p "$work/out"
  local start
  start=$(now_us)
  if [ "$1" = tool ]; then
    (cd "$work/out" && "${pin[@]}" "$tool" "$work/disc.chd" >/dev/null)
  elif [ "$1" = bin ]; then
    (cd "$work/out" && "${pin[@]}" "$tool" "$work/disc.cue" >/dev/null)
  else
    "${pin[@]}" chdman extractcd -i "$work/disc.chd" -o "$work/x.cue" -ob "$work/x.bin" >/dev/null 2>&1
    (cd "$work/out" && "${pin[@]}" "$tool" "$work/x.cue" >/dev/null)
  fi
  echo $(($(now_us) - start)) >>"$work/$1-$2.us"
}

# The two ways must write the same files.
run tool all && mv "$work/out" "$work/ref"
run extract all
diff -r "$work/ref" "$work/out" >/dev/null || { echo "the CHD run and the extracted run differ"; exit 1; }
rm -f "$work"/*.us

for ((r = 0; r < runs; r++)); do
  for c in "${sets[@]}"; do
    run tool "$c"
    run extract "$c"
  done
  run bin one
  # The reader alone, one pass, beside the runs it is set against: minutes apart, the
  # machine's speed drifts more than the difference measured.
  taskset -c 0 "$bin/bench/chd_decode_bench" --benchmark_min_time=0 --benchmark_format=csv \
    "$work/disc.chd" 2>/dev/null | awk -F, '/^"bm_/ {print $3 * 1000}' >>"$work/reader-one.us"
done

echo "whole run on the maximal CNX disc as a CHD ($(stat -c %s "$work/disc.chd") bytes), median of $runs interleaved runs"
printf '%-16s %12s %22s %7s\n' cores "tool on .chd" "extractcd + tool" ratio
for c in "${sets[@]}"; do
  t=$(median <"$work/tool-$c.us")
  e=$(median <"$work/extract-$c.us")
  label=$([ "$c" = all ] && echo "all ($cores)" || echo "$c")
  printf '%-16s %10.1fms %20.1fms %7.2f\n' "$label" "$(echo "$t/1000" | bc -l)" \
    "$(echo "$e/1000" | bc -l)" "$(echo "$t/$e" | bc -l)"
done
t=$(median <"$work/tool-one.us")
b=$(median <"$work/bin-one.us")
d=$(median <"$work/reader-one.us")
printf 'one core: tool on the .chd %.1fms, on the .bin %.1fms; the CHD reader alone %.1fms\n' \
  "$(echo "$t/1000" | bc -l)" "$(echo "$b/1000" | bc -l)" "$(echo "$d/1000" | bc -l)"
printf '  (.chd run - CHD reader) / .bin run = %.2f of the medians' "$(echo "($t-$d)/$b" | bc -l)"
# The same for each round of runs, side by side, and their median and range.
paste "$work/tool-one.us" "$work/reader-one.us" "$work/bin-one.us" |
  awk '{printf "%.4f\n", ($1 - $2) / $3}' | sort -n >"$work/beyond.ratio"
printf '; each round: median %.2f, range %.2f-%.2f\n' "$(median <"$work/beyond.ratio")" \
  "$(head -1 "$work/beyond.ratio")" "$(tail -1 "$work/beyond.ratio")"
for c in "${sets[@]}"; do
  read -ra pin <<<"$(pin_for "$c")"
  rm -rf "$work/out" && mkdir -p "$work/out"
  rss=$( (cd "$work/out" && /usr/bin/time -v "${pin[@]}" "$tool" "$work/disc.chd" 2>&1 >/dev/null) |
    awk -F': ' '/Maximum resident/ {print $2}')
  echo "peak resident memory on $c core$([ "$c" = one ] || echo s): $rss KiB"
done
