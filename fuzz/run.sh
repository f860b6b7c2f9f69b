#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target side by side for SECONDS (default 60),
# each on a copy of its seed corpus and saved findings; prints executions, coverage and
# findings per target. Exits non-zero when a target found anything.
#
#   fuzz/run.sh [SECONDS]
set -uo pipefail
secs=${1:-60}
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed"; exit 1; }
echo "fuzz: building the fuzz targets (preset fuzz: clang, libFuzzer, the sanitizers)"
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null || {
  echo "fuzz: the fuzz preset does not build"
  exit 1
}

out=build/fuzz/run
rm -rf "$out"
declare -A max_len=([cnx]=8192 [archive]=16384 [run]=262144 [image]=65536 [sector]=2356 [ccd_mds]=65536 [chd]=131072 [flac]=32768)
targets=(cnx archive run image sector ccd_mds)
for t in chd flac; do [ -x build/fuzz/fuzz/${t}_fuzz ] && targets+=($t); done
for t in "${targets[@]}"; do
  mkdir -p "$out/$t/corpus" "$out/$t/findings" "$out/$t/tmp"
  cp build/fuzz/fuzz/seeds/"$t"/* "$out/$t/corpus/"
  cp fuzz/corpus/"$t"/* fuzz/regressions/"$t"/* "$out/$t/corpus/" 2>/dev/null
  (
    cd "$out/$t" &&
      TMPDIR=$PWD/tmp ../../../fuzz/fuzz/"${t}"_fuzz "$PWD/corpus" -max_total_time="$secs" -max_len="${max_len[$t]}" \
        -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$PWD/findings/" >log 2>&1
    echo $? >rc
  ) &
done
echo "fuzz: running ${targets[*]} for $secs s each, side by side"
# A line now and then, so that a long run is not a silent one.
started=$SECONDS
while [ -n "$(jobs -rp)" ]; do
  sleep 1
  elapsed=$((SECONDS - started))
  if [ $((elapsed % 15)) = 0 ] && [ -n "$(jobs -rp)" ]; then
    echo "fuzz: $elapsed s of $secs"
  fi
done
wait

status=0
printf '%-8s %14s %8s %8s %9s\n' target executions cov corpus findings
for t in "${targets[@]}"; do
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$t/log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$out/$t/log" | tail -1 | grep -o '[0-9]*$')
  corpus=$(ls "$out/$t/corpus" | wc -l)
  findings=$(ls "$out/$t/findings" | wc -l)
  printf '%-8s %14s %8s %8s %9s\n' "$t" "${execs:-?}" "${cov:-?}" "$corpus" "$findings"
  if [ "$findings" != 0 ] || [ "$(cat "$out/$t/rc")" != 0 ]; then
    status=1
    echo "fuzz: $t found something; see $out/$t/log and $out/$t/findings/"
    tail -30 "$out/$t/log"
  fi
done
[ $status = 0 ] && echo "fuzz: $secs s per target, no findings"
exit $status
