#!/usr/bin/env bash
# The .deb as CPack makes it from this build passes Debian's lintian without an error: every
# tag lintian shows, down to its pedantic notes, is printed; an error ("E:") fails the test.
#
#   deb_lintian_test.sh CPACK BUILD_DIR WORK_DIR VERSION
# Exits 77 (skipped) where lintian or dpkg-deb is missing.
set -u
cpack=$1 build=$2 work=$3 version=$4

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (Debian package dpkg)"
command -v lintian >/dev/null || skip "lintian is not installed (Debian package lintian)"

rm -rf "$work"
mkdir -p "$work"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/quarrenfold-extract_"$version"_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] ||
  { cat "$work/cpack.log"; fail "no quarrenfold-extract_${version}_*.deb, or more than one"; }
deb=${debs[0]}
dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb cannot read $(basename "$deb")"

# lintian says on standard error that it runs as root, which is no finding.
lintian --display-info --pedantic "$deb" >"$work/lintian.out" 2>"$work/lintian.err"
status=$?
echo "lintian on $(basename "$deb"), exit status $status:"
cat "$work/lintian.out"
grep -v '^running with root privileges is not recommended!$' "$work/lintian.err"
errors=$(grep -c '^E: ' "$work/lintian.out")
[ "$errors" = 0 ] || fail "lintian gives $errors errors"
[ "$status" = 0 ] || fail "lintian failed (exit status $status)"
rm -rf "$work"
echo "the .deb passes lintian: no error"
