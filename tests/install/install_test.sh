#!/usr/bin/env bash
# What `cmake --install` puts where: the program in bin/, its manual page in
# share/man/man1/, README in share/doc/; the installed program runs and tells the version
# the build was made with, the manual page names that version too, and it formats without a
# warning where man is installed.
#
#   install_test.sh BUILD_DIR WORK_DIR VERSION
set -u
build=$1 work=$2 version=$3
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
cmake --install "$build" --prefix "$work" >"$work.log" 2>&1 || { cat "$work.log"; fail "cmake --install"; }
rm -f "$work.log"
for f in bin/quarrenfold-extract share/man/man1/quarrenfold-extract.1 \
  share/doc/quarrenfold-extract/README.md; do
  [ -f "$work/$f" ] || fail "$f is not installed"
done
[ "$("$work/bin/quarrenfold-extract" --version | head -n 1)" = "quarrenfold-extract $version" ] ||
  fail "the installed program does not run, or does not tell the version $version"
head -n 1 "$work/share/man/man1/quarrenfold-extract.1" |
  grep -qF "\"quarrenfold-extract $version\"" ||
  fail "the manual page does not name the version $version"
if command -v man >/dev/null; then
  warnings=$(man --warnings -l -Tutf8 "$work/share/man/man1/quarrenfold-extract.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page: $warnings"
  # Bold comes as overstrikes (a character, a backspace, the character again).
  man -l -Tutf8 "$work/share/man/man1/quarrenfold-extract.1" 2>/dev/null | sed 's/.\x08//g' |
    grep -q "EXIT STATUS" ||
    fail "the manual page does not format"
else
  echo "SKIPPED: man is not installed: the manual page is not formatted"
fi
rm -rf "$work"
echo "installed: the program, its manual page and README"
