#!/usr/bin/env bash
# The Windows program under Wine against the native program, on the same discs: the files
# written must be byte for byte the same, standard output the same but for CRLF line ends,
# and the exit status the same. The Windows program, built apart, tells the native build's
# version.
#
#   wine_test.sh SOURCE_DIR NATIVE_TOOL SAMPLE_DISC_TOOL WORK_DIR VERSION
# Exits 77 (skipped) where MinGW-w64 or Wine is missing.
set -u
src=$1 native=$2 sample_disc=$3 work=$4 version=$5

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v x86_64-w64-mingw32-g++ >/dev/null ||
  skip "MinGW-w64 is not installed (Debian package g++-mingw-w64-x86-64)"
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64) ||
  skip "Wine is not installed (Debian package wine64)"
wineserver=$(command -v wineserver || command -v /usr/lib/wine/wineserver || echo true)

# The build folder is kept from run to run, unless the toolchain file changed since it was
# configured (CMake keeps the compiler it found first); everything else is made anew.
if [ "$src/cmake/mingw-w64.cmake" -nt "$work/build/CMakeCache.txt" ]; then rm -rf "$work/build"; fi
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
mkdir -p "$work/tmp"
(cmake --preset windows -S "$src" -B "$work/build" && cmake --build "$work/build") \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the Windows program does not build"; }
exe=$work/build/src/quarrenfold-extract.exe

# Wine's own scratch files stay in the work folder too.
export TMPDIR=$work/tmp

# One prefix for all cases; Mono and Gecko are not wanted. Wine links the user's Pictures
# folder to the home folder: a home of its own keeps the pictures of a dropped drive there.
mkdir -p "$work/home"
export HOME=$work/home
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
[ -d "$WINEPREFIX/dosdevices" ] || { cat "$work/wineboot.log"; fail "no Wine prefix"; }
trap '"$wineserver" -k >/dev/null 2>&1' EXIT

"$sample_disc" "$work/disc" || fail "no sample disc"
# Drive R: holds the sample disc under a label (read from .windows-label at its root). Wine
# learns a drive's label when its server starts, so the drive is there before that.
mkdir -p "$work/label-disc"
cp "$work/disc/"* "$work/label-disc/"
printf 'QF DISC' >"$work/label-disc/.windows-label"
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
ln -sfn "$work/label-disc" "$WINEPREFIX/dosdevices/r:"
mkdir -p "$work/no-seq"
cp "$work/disc/FIL_GRP.VDD" "$work/no-seq/"

failures=0
# run_case NAME ANSWER DISC: drive Q is DISC for both programs.
run_case() {
  local name=$1 answer=$2 disc=$3 dir=$work/case-$1
  mkdir -p "$dir/native" "$dir/wine"
  ln -sfn "$disc" "$WINEPREFIX/dosdevices/q:"
  (cd "$dir/native" && printf '%s' "$answer" | QUARRENFOLD_DRIVE_Q=$disc "$native" >../native.out)
  local native_status=$?
  (cd "$dir/wine" && printf '%s' "$answer" | "$wine" "$exe" >../wine.out)
  local wine_status=$?
  sed 's/\r$//' "$dir/wine.out" >"$dir/wine-lf.out"
  local ok=1
  [ "$native_status" = "$wine_status" ] ||
    { echo "$name: exit status $wine_status under Wine, $native_status natively"; ok=0; }
  cmp -s "$dir/native.out" "$dir/wine-lf.out" ||
    { echo "$name: standard output differs"; diff <(od -c "$dir/native.out") <(od -c "$dir/wine-lf.out") | head -20; ok=0; }
  diff -r "$dir/native" "$dir/wine" >/dev/null ||
    { echo "$name: the files written differ"; diff -r "$dir/native" "$dir/wine" | head; ok=0; }
  if [ $ok = 1 ]; then
    echo "ok $name (exit status $native_status, $(ls "$dir/native" | wc -l) files)"
  else
    failures=$((failures + 1))
  fi
}

run_case sample-disc $'q\n' "$work/disc"
run_case missing-fil-seq $'Q\n' "$work/no-seq"
run_case not-a-letter $'1\n' "$work/disc"

# Its build folder is kept from run to run: it must still follow the version.
wine_version=$("$wine" "$exe" --version </dev/null | tr -d '\r' | head -n 1)
if [ "$wine_version" = "quarrenfold-extract $version" ]; then
  echo "ok version ($wine_version)"
else
  echo "version: the Windows program says \"$wine_version\", not \"quarrenfold-extract $version\""
  failures=$((failures + 1))
fi

# source_case NAME PATH [FILES]: the path given as the only argument, as when a file is
# dropped onto the .exe; under Wine as a Windows path. Both programs write FILES files (43,
# the sample disc's), the same.
source_case() {
  local name=$1 path=$2 files=${3:-43} dir=$work/case-$1
  mkdir -p "$dir/native" "$dir/wine"
  (cd "$dir/native" && "$native" "$path" </dev/null >../native.out)
  local native_status=$?
  local wpath
  wpath=$("$wine" winepath -w "$path" 2>/dev/null)
  (cd "$dir/wine" && "$wine" "$exe" "$wpath" </dev/null >../wine.out)
  local wine_status=$?
  sed 's/\r$//' "$dir/wine.out" >"$dir/wine-lf.out"
  local ok=1
  [ "$native_status" = "$wine_status" ] && [ "$native_status" = 0 ] ||
    { echo "$name: exit status $wine_status under Wine, $native_status natively"; ok=0; }
  cmp -s "$dir/native.out" "$dir/wine-lf.out" ||
    { echo "$name: standard output differs"; diff "$dir/native.out" "$dir/wine-lf.out" | head; ok=0; }
  diff -r "$dir/native" "$dir/wine" >/dev/null && [ "$(ls "$dir/wine" | wc -l)" = "$files" ] ||
    { echo "$name: the files written differ"; diff -r "$dir/native" "$dir/wine" | head; ok=0; }
  if [ $ok = 1 ]; then echo "ok $name ($files files)"; else failures=$((failures + 1)); fi
}

# A folder and a cue sheet whose path is not ASCII, as under a Japanese user name.
jp=$work/ディスク
mkdir -p "$jp"
cp -r "$work/disc" "$jp/disc"
source_case folder-argument "$jp/disc"
if command -v genisoimage >/dev/null; then
  genisoimage -quiet -o "$jp/game.iso" "$work/disc" 2>/dev/null
  printf 'FILE "game.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' >"$jp/game.cue"
  source_case cue-argument "$jp/game.cue"
  # A playlist of a disc without the archives and the game's, in CR LF with a byte-order mark.
  printf '\xEF\xBB\xBF#EXTM3U\r\nnone.iso\r\ngame.cue\r\n' >"$jp/ゲーム.m3u"
  mkdir -p "$work/other" && echo x >"$work/other/README.TXT"
  genisoimage -quiet -o "$jp/none.iso" "$work/other" 2>/dev/null
  source_case m3u-argument "$jp/ゲーム.m3u"
  # CHDs of that disc, each codec alone: the Windows program decodes them with its own FLAC
  # decoder and the LZMA SDK's, the native one with libFLAC and the LZMA SDK's.
  if command -v chdman >/dev/null; then
    for codecs in cdlz cdzl cdfl lzma,zlib huff flac; do
      chdman createcd -c "$codecs" -i "$jp/game.cue" -o "$jp/game-${codecs/,/-}.chd" >/dev/null 2>&1 ||
        fail "chdman cannot make a CHD with $codecs"
      source_case "chd-${codecs/,/-}" "$jp/game-${codecs/,/-}.chd"
    done
  else
    echo "SKIPPED: chd: chdman is not installed (Debian package mame-tools)"
  fi
  # A CHD with zstd, cdzs and zstd hunks both, which chdman 0.289 makes: the Windows program
  # decodes them with zstd's decoder sources compiled in, the native one with libzstd.
  if newer=$(bash "$src/tests/support/newer_chdman.sh"); then
    # Built without it, the program says so in the same line that names the codecs.
    if ! "$wine" "$exe" --version </dev/null | grep -q 'built without zstd'; then
      "$newer" createcd -c cdzs,zstd -i "$jp/game.cue" -o "$jp/game-cdzs-zstd.chd" >/dev/null 2>&1 ||
        fail "chdman 0.289 cannot make a CHD with cdzs,zstd"
      source_case chd-cdzs-zstd "$jp/game-cdzs-zstd.chd"
    else
      echo "SKIPPED: chd-cdzs-zstd: the Windows program is built without zstd (tools/fetch-zstd-source.sh)"
    fi
  else
    echo "SKIPPED: chd-cdzs-zstd: $newer"
  fi
else
  echo "SKIPPED: cue-argument, chd: genisoimage is not installed"
fi

# The sample disc and the maximal disc as raw images in the other forms a disc is kept in:
# both programs write the files that the native one writes from the disc's folder.
"$sample_disc" --image --forms "$jp/forms" || fail "no sample disc in its forms"
"$sample_disc" --max --image --forms "$work/max-forms" || fail "no maximal disc in its forms"
"$sample_disc" --max "$work/max-folder" || fail "no maximal disc"
mkdir -p "$work/max-folder-out"
(cd "$work/max-folder-out" && "$native" -q "$work/max-folder" >/dev/null) || fail "the maximal disc's folder"
# The ECM file also through a cue sheet that names the .bin it stands for.
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >"$jp/forms/ecm.cue"
for form in pbp bin.ecm ccd mds; do
  source_case "$form" "$jp/forms/disc.$form"
  diff -r "$work/case-cue-argument/native" "$work/case-$form/native" >/dev/null ||
    { echo "$form: not the folder's files"; failures=$((failures + 1)); }
  source_case "max-$form" "$work/max-forms/disc.$form" 562
  diff -r "$work/max-folder-out" "$work/case-max-$form/native" >/dev/null ||
    { echo "max-$form: not the folder's files"; failures=$((failures + 1)); }
  rm -rf "$work/case-max-$form"
done
rm "$jp/forms/disc.bin"
source_case ecm-by-cue "$jp/forms/ecm.cue"
rm -rf "$work/max-forms" "$work/max-folder" "$work/max-folder-out"

# On a terminal Wine gives the program a console: the Japanese text must show as such. A
# console of its own also makes the program wait for Enter at the end, which comes late.
if command -v script >/dev/null; then
  ln -sfn "$work/no-seq" "$WINEPREFIX/dosdevices/q:"
  (sleep 5; printf '\r') | timeout 60 script -qec "'$wine' '$exe' q" /dev/null >"$work/pty.out" 2>&1
  shown=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/pty.out" | tr -d '\r')
  if printf '%s' "$shown" | grep -q 'ファイルが見つかりません。' &&
    printf '%s' "$shown" | grep -q 'Press Enter to close this window.'; then
    echo "ok console (Japanese shows; the program waits for Enter)"
  else
    echo "console: the Japanese text does not show on Wine's console:"
    od -c "$work/pty.out" | head -20
    failures=$((failures + 1))
  fi
  # A disc image dropped onto the .exe: its console is its own, and the pictures go into a
  # folder beside the image, named after it.
  if [ -f "$jp/game.cue" ]; then
    wcue=$("$wine" winepath -w "$jp/game.cue" 2>/dev/null)
    mkdir -p "$work/dropped"
    (cd "$work/dropped" && (sleep 8; printf '\r') |
      timeout 60 script -qec "'$wine' '$exe' '$wcue'" /dev/null >"$work/dropped.out" 2>&1)
    if diff -r "$work/case-cue-argument/native" "$jp/game" >/dev/null &&
      [ -z "$(ls -A "$work/dropped")" ]; then
      echo "ok dropped (the pictures are in the folder beside the image)"
    else
      echo "dropped: the pictures are not in $jp/game as the native program writes them"
      ls "$jp" "$work/dropped" | head
      failures=$((failures + 1))
    fi
  fi

  # drop NAME ARG...: the program started with ARGs on a console of its own, as Explorer
  # starts it for the files dropped onto it, Enter pressed late; what it showed in
  # $work/NAME.shown, its exit status in $work/NAME.status.
  drop() {
    local name=$1 cmd="'$wine' '$exe'" a
    shift
    for a in "$@"; do cmd+=" '$a'"; done
    mkdir -p "$work/dropped"
    (cd "$work/dropped" && (sleep 8; printf '\r') | timeout 60 script -qec "$cmd" /dev/null >"$work/$name.out" 2>&1)
    echo $? >"$work/$name.status"
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/$name.out" | tr -d '\r' >"$work/$name.shown"
  }
  # shows NAME TEXT: the program showed TEXT. Wine's console draws some spaces as cursor
  # moves and breaks lines at 80 columns, so both are compared without spaces and line ends.
  shows() { tr -d ' \n' <"$work/$1.shown" | grep -qF -- "$(printf '%s' "$2" | tr -d ' ')"; }
  waited() { shows "$1" 'Press Enter to close this window.'; }
  report() {
    if [ "$2" = 1 ]; then echo "ok $1"; else
      echo "$1: not as it should be; the program showed:"
      head -c 3000 "$work/$1.shown"
      failures=$((failures + 1))
    fi
  }

  # A wrong command line: the window stays until Enter, so the usage can be read.
  drop usage --bogus
  ok=0
  [ "$(cat "$work/usage.status")" = 2 ] && waited usage &&
    shows usage 'usage: quarrenfold-extract [-o DIR]' && ok=1
  report usage $ok

  # A folder, a cue sheet and the image it names, dropped together: two discs, each into
  # a folder beside it.
  if [ -f "$jp/game.cue" ]; then
    mkdir -p "$jp/pair"
    cp "$jp/game.cue" "$jp/game.iso" "$jp/pair/"
    drop several "$("$wine" winepath -w "$jp/disc" 2>/dev/null)" \
      "$("$wine" winepath -w "$jp/pair/game.cue" 2>/dev/null)" \
      "$("$wine" winepath -w "$jp/pair/game.iso" 2>/dev/null)"
    ok=0
    [ "$(cat "$work/several.status")" = 0 ] && waited several &&
      diff -r "$work/case-cue-argument/native" "$jp/disc pictures" >/dev/null &&
      diff -r "$work/case-cue-argument/native" "$jp/pair/game" >/dev/null &&
      [ "$(ls "$jp/pair" | wc -l)" = 3 ] && ok=1
    report several $ok
  fi

  # A drive's root: nothing beside it, so into the user's Pictures folder, in a folder named
  # after the drive's label, numbered where that is taken.
  pictures=$("$wine" winepath -u 'C:\users\'"$(id -un)"'\Pictures' 2>/dev/null)
  mkdir -p "$pictures/QF DISC"
  drop drive 'R:\'
  ok=0
  [ "$(cat "$work/drive.status")" = 0 ] && waited drive &&
    shows drive 'R:\ is the root of a drive: the pictures go into C:\users\'"$(id -un)"'\Pictures\QF DISC (2).' &&
    diff -r "$work/case-sample-disc/native" "$pictures/QF DISC (2)" >/dev/null &&
    [ -z "$(ls -A "$pictures/QF DISC")" ] && [ -z "$(ls -A "$work/label-disc" | grep -v '^FIL_\|^\.windows-label$')" ] && ok=1
  report drive $ok

  # A file that holds no disc: said, and the folder made for it is gone again.
  head -c 100000 /dev/urandom >"$jp/junk.bin"
  drop junk "$("$wine" winepath -w "$jp/junk.bin" 2>/dev/null)"
  ok=0
  [ "$(cat "$work/junk.status")" = 255 ] && waited junk && [ ! -e "$jp/junk" ] && ok=1
  report junk $ok
else
  echo "SKIPPED: console: script (util-linux) is not installed"
fi

# One file that runs on a bare Windows system: it needs no DLL beyond Windows' own.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  extra=$(printf '%s\n' "$dlls" | grep -v -x -e kernel32.dll -e msvcrt.dll -e shell32.dll -e ole32.dll -e user32.dll -e advapi32.dll)
  if [ -z "$extra" ]; then
    echo "ok imports ($(printf '%s' "$dlls" | tr '\n' ' '))"
  else
    echo "imports: the program needs DLLs that Windows does not ship: $extra"
    failures=$((failures + 1))
  fi
fi

[ $failures = 0 ] || fail "$failures case(s) differ"
echo "the Windows program behaves as the native one"
