#!/usr/bin/env bash
# What the real tool costs on CHD files that claim far more than they hold: its wall time
# and peak resident memory (Debian's /usr/bin/time) for each run, on
#   - the hand-made hostile files of tools/write_hostile_chd.cc (999,999,999 frames, 2^20
#     hunks in runs and one by one, the longest CD in hunks of one frame, map streams longer
#     than the file, the map, the metadata and the hunks at 2^44, 2^48 - 1 and 2^64 - 1);
#   - the damaged files of tests/process/chd_images_test.cc: a chdman CHD of the sample disc
#     cut at many points and with bytes flipped in the header, metadata, hunks and map;
#   - the CHD fuzz target's inputs: the seeds, the committed corpus and regressions, and a
#     corpus grown by running the target for FUZZ_SECONDS (default 60; 0 for none; needs
#     clang, built with the fuzz preset).
# Prints, for each set, how many files there were, how many runs ended with each exit
# status, and the slowest run and the largest peak; then every hand-made file's own figures.
# TOOL=path measures another build of the tool; with REUSE=1 as well, on the files the last
# run made.
#
#   bench/hostile_chd.sh   (needs chdman, Debian's time; FUZZ_SECONDS=0 for no fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}
command -v chdman >/dev/null || { echo "chdman is not installed (Debian package mame-tools)"; exit 1; }
cmake --preset default >/dev/null
cmake --build --preset default --target quarrenfold-extract sample-disc hostile-chd fuzz-seed-corpus \
  >/dev/null
bin=build/default
work=$PWD/$bin/bench-hostile
tool=${TOOL:-$PWD/$bin/src/quarrenfold-extract}
fuzzer=$PWD/build/fuzz/fuzz/chd_fuzz

make_files() {
  rm -rf "$work"
  mkdir -p "$work/hostile" "$work/damaged" "$work/fuzz" "$work/out"
  "$bin/tools/hostile-chd" "$work/hostile" >"$work/hostile.txt"

  # The damaged files, as the process test makes them from a chdman CHD of the sample disc.
  "$bin/tools/sample-disc" --image "$work/disc"
  chdman createcd -i "$work/disc/disc.cue" -o "$work/good.chd" >/dev/null 2>&1
  size=$(stat -c %s "$work/good.chd")
  cut_at=(0 7 100 123 124 200 1000)
  for ((k = 1; k < 12; k++)); do cut_at+=($((size * k / 12))); done
  for c in "${cut_at[@]}"; do head -c "$c" "$work/good.chd" >"$work/damaged/cut-$c.chd"; done
  RANDOM=11
  for ((k = 0; k < 40; k++)); do
    if ((k < 10)); then at=$((RANDOM % 200)); elif ((k < 25)); then at=$(((RANDOM * 32768 + RANDOM) % size))
    else at=$((size - 1 - RANDOM % 400)); fi
    f=$work/damaged/flip-$k-at-$at.chd
    cp "$work/good.chd" "$f"
    printf "\\x$(printf %02x $((1 + RANDOM % 255)))" | dd of="$f" bs=1 seek="$at" conv=notrunc status=none
  done

  # The fuzz target's inputs.
  cp "$bin"/fuzz/seeds/chd/* fuzz/corpus/chd/* fuzz/regressions/chd/* "$work/fuzz/"
  if [ "$fuzz_seconds" != 0 ]; then
    if command -v clang++ >/dev/null && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz \
      --target chd_fuzz >/dev/null; then
      mkdir -p "$work/grown" "$work/fuzz-tmp"
      cp "$work"/fuzz/* "$work/grown/"
      (cd "$work/fuzz-tmp" && TMPDIR=$PWD "$fuzzer" "$work/grown" \
        -max_total_time="$fuzz_seconds" -max_len=131072 -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$work/fuzz-tmp/" >"$work/fuzz.log" 2>&1) || true
      for f in "$work"/grown/*; do cp "$f" "$work/fuzz/grown-$(basename "$f")"; done
    else
      echo "fuzzing left out: the fuzz preset does not build here"
    fi
  fi
}
if [ "${REUSE:-0}" = 1 ] && [ -f "$work/hostile.txt" ]; then
  echo "the files of the last run, in $work"
else
  make_files
fi

# measure FILE: one run in an empty folder; prints status, seconds, peak KiB.
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local status=0
  (cd "$work/out" && /usr/bin/time -o "$work/time" -f "%e %M" timeout 60 "$tool" "$1" \
    >/dev/null 2>&1) || status=$?
  echo "$status $(cat "$work/time" | tail -1)"
}

printf '%-10s %6s  %-32s %10s %12s\n' set files "exit statuses (count)" slowest "largest peak"
for set in hostile damaged fuzz; do
  : >"$work/$set.runs"
  for f in "$work/$set"/*; do echo "$(basename "$f") $(measure "$f")" >>"$work/$set.runs"; done
  files=$(wc -l <"$work/$set.runs")
  statuses=$(awk '{print $2}' "$work/$set.runs" | sort -n | uniq -c | awk '{printf "%s(%s) ", $2, $1}')
  slowest=$(sort -k3 -g "$work/$set.runs" | tail -1 | awk '{print $3 " s"}')
  largest=$(sort -k4 -n "$work/$set.runs" | tail -1 | awk '{print $4 " KiB"}')
  printf '%-10s %6s  %-32s %10s %12s\n' "$set" "$files" "$statuses" "$slowest" "$largest"
done
echo
printf '%-34s %8s %6s %8s %10s  %s\n' "hand-made file" bytes exit seconds "peak KiB" "the reader should"
while read -r name cause; do
  read -r status secs kib < <(grep "^$name.chd " "$work/hostile.runs" | cut -d' ' -f2-)
  printf '%-34s %8s %6s %8s %10s  %s\n' "$name" "$(stat -c %s "$work/hostile/$name.chd")" \
    "$status" "$secs" "$kib" "$( [ "$cause" = reads ] && echo "read it" || echo "refuse it: $cause")"
done < <(tr '\t' ' ' <"$work/hostile.txt")
