#!/usr/bin/env bash
# Puts zstd's sources, as Debian's source package libzstd holds them, into DIR (default
# build/deps/libzstd of the source tree), where the Windows build finds them (CMake's
# QF_ZSTD_SOURCE): Debian builds no libzstd for MinGW-w64, so the Windows program compiles
# zstd's decoder in. Does nothing when DIR holds them already.
#
#   tools/fetch-zstd-source.sh [DIR]
#
# Needs apt-get source: a deb-src line for Debian's main archive in apt's sources (then
# apt-get update) and dpkg-source (Debian package dpkg-dev). No root needed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/deps/libzstd}

if [ -f "$dir/lib/decompress/zstd_decompress.c" ]; then
  echo "zstd sources: $dir"
  exit 0
fi
mkdir -p "$(dirname "$dir")"
tmp=$(mktemp -d "$(dirname "$dir")/.libzstd.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && apt-get source libzstd) >"$tmp/apt.log" 2>&1; then
  cat "$tmp/apt.log" >&2
  echo "zstd sources: apt-get source libzstd failed; it needs a deb-src line for Debian's" \
    "main archive (see /etc/apt/sources.list.d/debian.sources) and apt-get update" >&2
  exit 1
fi
unpacked=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/lib/decompress/zstd_decompress.c" ]; then
  echo "zstd sources: the source package holds no lib/decompress/zstd_decompress.c" >&2
  exit 1
fi
version=$(basename "$(find "$tmp" -maxdepth 1 -name 'libzstd_*.dsc' | head -n 1)" .dsc)
rm -rf "$dir"
mv "$unpacked" "$dir"
echo "${version#libzstd_}" >"$dir/.debian-version"
echo "zstd sources: $dir (Debian's libzstd ${version#libzstd_})"
