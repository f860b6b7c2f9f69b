#!/usr/bin/env bash
# What `cmake --install` puts where: the program in bin/, its manual page in
# share/man/man1/, README with the pages and pictures it links to, the changelog and the
# copyright file in share/doc/; the installed program runs and tells the version the build
# was made with, the manual page and the changelog name that version too, the manual page
# formats without a warning where man is installed, and every relative link of an installed
# page reaches an installed file (and a heading of it, where the link names one).
#
#   install_test.sh BUILD_DIR WORK_DIR VERSION
set -u
build=$1 work=$2 version=$3
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
cmake --install "$build" --prefix "$work" >"$work.log" 2>&1 || { cat "$work.log"; fail "cmake --install"; }
rm -f "$work.log"
doc=share/doc/quarrenfold-extract

# Debian wants the manual page and the changelog compressed by gzip -n: no file name and no
# time in the header (flag bit 3 clear, bytes 4 to 7 zero), so that a rebuild gives the same
# bytes. Without gzip the build installs them as they are.
if command -v gzip >/dev/null; then
  manual=share/man/man1/quarrenfold-extract.1.gz changelog=$doc/changelog.gz
  for f in "$manual" "$changelog"; do
    [ -f "$work/$f" ] || fail "$f is not installed"
    gzip -t "$work/$f" 2>/dev/null || fail "$f is not a whole gzip file"
    header=$(od -An -tx1 -N8 "$work/$f" | tr -d ' \n')
    [ "${header:0:4}" = 1f8b ] || fail "$f is not gzip-compressed"
    (((0x${header:6:2} & 8) == 0)) || fail "$f keeps the file name in its gzip header"
    [ "${header:8:8}" = 00000000 ] || fail "$f keeps a time in its gzip header"
  done
  unpack() { gzip -dc "$1"; }
else
  echo "SKIPPED: gzip is not installed: the manual page and the changelog are not compressed"
  manual=share/man/man1/quarrenfold-extract.1 changelog=$doc/changelog
  unpack() { cat "$1"; }
fi
man1=$(ls "$work/share/man/man1" | tr '\n' ' ')
[ "$man1" = "$(basename "$manual") " ] ||
  fail "share/man/man1 holds $man1rather than $(basename "$manual") alone"

for f in bin/quarrenfold-extract "$manual" $doc/README.md "$changelog" $doc/copyright; do
  [ -f "$work/$f" ] || fail "$f is not installed"
done
[ "$("$work/bin/quarrenfold-extract" --version | head -n 1)" = "quarrenfold-extract $version" ] ||
  fail "the installed program does not run, or does not tell the version $version"
unpack "$work/$manual" | head -n 1 | grep -qF "\"quarrenfold-extract $version\"" ||
  fail "the manual page does not name the version $version"
# The changelog is written by hand: a new version needs an entry of its own, on top.
top=$(unpack "$work/$changelog" | head -n 1)
[ "${top%%)*}" = "quarrenfold-extract ($version" ] ||
  fail "the changelog's first entry is not version $version: $top"
head -n 1 "$work/$doc/copyright" |
  grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in Debian's machine-readable form"
if command -v man >/dev/null; then
  warnings=$(man --warnings -l -Tutf8 "$work/$manual" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page: $warnings"
  # Bold comes as overstrikes (a character, a backspace, the character again).
  man -l -Tutf8 "$work/$manual" 2>/dev/null | sed 's/.\x08//g' |
    grep -q "EXIT STATUS" ||
    fail "the manual page does not format"
else
  echo "SKIPPED: man is not installed: the manual page is not formatted"
fi

# The targets of a Markdown page's links, one a line: inline links and images, and
# reference definitions; never what stands in code, fenced or inline.
link_targets() {
  awk '/^ *(```|~~~)/ { fenced = !fenced; next } !fenced' "$1" | sed 's/`[^`]*`//g' |
    grep -oE '\]\([^) ]+( "[^"]*")?\)|^ {0,3}\[[^]]+\]: *[^ ]+' |
    sed -E 's/^\]\(([^) ]+).*/\1/; s/^ *\[[^]]+\]: *//; s/^<(.*)>$/\1/'
}
# The anchors of a page's headings, as a Markdown renderer names them: lower case, spaces as
# hyphens, and nothing else but ASCII letters, digits, '-' and '_' (every heading is ASCII).
anchors() {
  awk '/^ *(```|~~~)/ { fenced = !fenced; next } !fenced && /^#+ /' "$1" |
    sed -E 's/^#+ +//; s/ +#+ *$//' | tr '[:upper:]' '[:lower:]' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}
links=0 pages=0
root=$(cd "$work" && pwd -P)
while IFS= read -r page; do
  pages=$((pages + 1))
  dir=$(dirname "$page") where=${page#"$root"/}
  while IFS= read -r target; do
    # A web address or a mail address is no file.
    [[ $target =~ ^[a-zA-Z][a-zA-Z0-9+.-]*: ]] && continue
    links=$((links + 1))
    path=${target%%#*} anchor=
    [ "$path" = "$target" ] || anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$page
    else
      [[ $path != /* ]] || fail "$where: \"$target\" is not a relative link"
      file=$(realpath -m "$dir/$path")
      [[ $file == "$root"/* ]] || fail "$where: \"$target\" leads out of the installed files"
      [ -f "$file" ] || fail "$where: \"$target\" is not installed"
    fi
    if [ -n "$anchor" ]; then
      [[ $file == *.md ]] || fail "$where: \"$target\" names a heading in a file that is no page"
      anchors "$file" | grep -qxF "$anchor" ||
        fail "$where: \"$target\": ${file#"$root"/} has no heading \"$anchor\""
    fi
  done < <(link_targets "$page")
done < <(find "$root/$doc" -name '*.md' | sort)
[ "$pages" -gt 0 ] && [ "$links" -gt 0 ] || fail "no installed page, or no link in them, to check"
rm -rf "$work"
echo "installed: the program, its manual page, README and $((pages - 1)) pages beside it" \
  "($links relative links, all reaching installed files), the changelog and the copyright file"
