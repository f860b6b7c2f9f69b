#!/usr/bin/env bash
# Runs every test of the project, saying what it does as it goes:
#   1. the fuzz targets, side by side, for SECONDS each (default 60);
#   2. every test under AddressSanitizer and UndefinedBehaviorSanitizer (workflow "test");
#   3. every test on the optimised build (workflow "test-release");
# then lists every test, or part of one, that was skipped, with the reason.
#
#   tests/run_all.sh [SECONDS]
set -uo pipefail
secs=${1:-60}
cd "$(dirname "$0")/.."

step() { printf '\n==== %s\n\n' "$*"; }

# What the tests of one build skipped and why, from CTest's log of the last run.
skipped() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk -v build="$1" '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3 }
    /: Skipped$/ { getline reason; print "  " build ": " name ": " reason }
    /^SKIPPED: / { sub(/^SKIPPED: /, ""); print "  " build ": " name ": " $0 }
  ' "$log"
}

step "1/3 fuzzing: the cnx, archive, run, image, sector and ccd_mds targets, and chd and flac where CHD is built, $secs s each, side by side"
fuzz/run.sh "$secs" || exit 1
step "2/3 every test under AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)"
cmake --workflow --preset test || exit 1
step "3/3 every test on the optimised build (build/default)"
cmake --workflow --preset test-release || exit 1

notes=$( (skipped build/asan; skipped build/default) | sort -u)
if [ -n "$notes" ]; then
  step "skipped, for want of the tools named (.ci/run installs them all)"
  printf '%s\n' "$notes"
fi
echo
echo "all tests passed"
