// CD images stored as CHD ("compressed hunks of data", version 5): the first data track of
// the disc as a sector source.
//
// A file is, all numbers big-endian:
//   offset 0     "MComprHD", header length 124, version 5
//   offset 16    four codecs ("cdlz", "cdzl", "cdzs", "cdfl", "zlib", "zstd", "lzma", "huff",
//                "flac"; 0 unused)
//   offset 32    logical size, map offset, first metadata offset (8 bytes each)
//   offset 56    hunk size, unit size (2448 for a CD: 2352 sector bytes, 96 subcode)
//   offset 104   the parent's SHA-1: not zero when hunks live in another file
// The data are hunks of whole frames; the map says for each hunk where it lies and how it
// is stored (compressed by a codec, stored, a copy of another hunk, zeros), and the
// metadata entries ("CHT2", "CHTR") describe the tracks.
#pragma once

#include <cstdint>
#include <string>

#include "disc/chd/decode_ahead_workers.h"
#include "disc/sectors.h"

// The user sectors of the first data track of the CHD in image. Returns 0 with *out set;
// -201 (with *cause set) when the header, the map or the metadata is damaged, the file
// needs a parent, a codec is unknown, or the disc holds no data track; -601 when the file
// could not be read. A hunk that fails its CRC or its codec is a read error (-601) for
// the reads that touch it, and one that memory is short for fails them with -503. The
// frames of a raw track (MODE1_RAW, MODE2_RAW, and MODE2's 2336 bytes) are checked and
// mended as cd_user_bytes does, any address taken; one that cannot be mended is a read
// error whose fault() says why. What the file claims is held to its size where image can
// tell it (a map, metadata or hunk past its end is a damaged map or damaged metadata) and to
// what a CD holds; a track is cut to the frames the hunks hold. No input makes it read
// outside a buffer or loop, nor allocate more than the map of the longest CD (16 bytes a
// hunk) and a few hunks' worth.
//
// Hunks are decoded when first read and kept while they are needed; with workers, the other
// hunks of a read are decoded on that many threads while the reader decodes its first (by
// default one fewer than the cores the process may use, at most 4), never a hunk past the
// read. The bytes read are the same either way.
// The codecs of the hunks this reader decodes, by their tags: "cdlz, cdzl, ...", and in a
// build without zstd a note that cdzs and zstd are not among them.
std::string chd_codec_names();

std::int32_t chd_open(source_ptr image, sectors_ptr* out, const char** cause,
                      std::uint32_t workers = decode_ahead_workers());
