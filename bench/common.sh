# Helpers of the benchmark scripts, sourced by them; work is the sourcing script's folder.
# shellcheck shell=bash disable=SC2154
now_us() { echo $(($(date +%s%N) / 1000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The runs a script compares: run_tool WHAT, defined by the script, runs the tool on WHAT's
# source in the current folder. timed_run WHAT runs it in a fresh $work/out and adds its wall
# time in microseconds to $work/WHAT.us.
timed_run() {  # WHAT
  rm -rf "$work/out" && mkdir -p "$work/out"
  local start
  start=$(now_us)
  (cd "$work/out" && run_tool "$1" >/dev/null)
  echo $(($(now_us) - start)) >>"$work/$1.us"
}
# Every WHAT must write the same files as the first; then RUNS timed runs of each, interleaved
# run by run so that the machine's drift falls on all alike.
compare_and_time() {  # RUNS WHAT...
  local runs=$1 what r
  shift
  for what in "$@"; do
    timed_run "$what"
    (cd "$work/out" && sha256sum -- * | sha256sum) >"$work/$what.sum"
    cmp -s "$work/$1.sum" "$work/$what.sum" || { echo "$what wrote other files"; exit 1; }
    rm "$work/$what.us"
  done
  for ((r = 0; r < runs; r++)); do
    for what in "$@"; do timed_run "$what"; done
  done
}
