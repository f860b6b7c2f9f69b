#!/usr/bin/env bash
# The README of the Windows .zip as configure makes it: a UTF-8 byte-order mark, then the
# text of its source with the version filled in, every line ended by CR LF, so that older
# Notepad shows its lines and its Japanese right.
#
#   windows_readme_test.sh README_WINDOWS_TXT SOURCE_IN VERSION
set -u
readme=$1 source=$2 version=$3
fail() { echo "FAILED: $*"; exit 1; }

[ -f "$readme" ] || fail "$readme is not there"
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' \n')" = efbbbf ] ||
  fail "$readme does not start with the UTF-8 byte-order mark EF BB BF"
body=$(mktemp)
trap 'rm -f "$body"' EXIT
tail -c +4 "$readme" >"$body"
[ "$(head -c 3 "$body" | od -An -tx1 | tr -d ' \n')" != efbbbf ] ||
  fail "$readme starts with the byte-order mark twice"
iconv -f UTF-8 -t UTF-8 "$body" >/dev/null 2>&1 || fail "$readme is not UTF-8 throughout"
[ "$(tail -c 2 "$body" | od -An -tx1 | tr -d ' \n')" = 0d0a ] ||
  fail "$readme does not end with CR LF"
# A line feed without a carriage return before it, or a carriage return alone.
bare_lf=$(grep -c -v $'\r$' "$body")
[ "$bare_lf" = 0 ] || fail "$readme: $bare_lf lines end without CR LF"
lone_cr=$(sed 's/\r$//' "$body" | grep -c $'\r')
[ "$lone_cr" = 0 ] || fail "$readme: $lone_cr lines hold a carriage return before their end"
# Apart from that, the text is its source's, word for word.
expected() { sed "s/@PROJECT_VERSION@/$version/g" "$source"; }
cmp -s <(sed 's/\r$//' "$body") <(expected) ||
  fail "$readme says something else than $source:" \
    "$(diff <(expected) <(sed 's/\r$//' "$body") | head -5)"
echo "$(wc -l <"$body") lines, each ended by CR LF, after a UTF-8 byte-order mark"
