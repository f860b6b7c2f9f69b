// The map of a CHD: for each hunk, where it lies in the file and how it is stored. A
// compressed CHD keeps it Huffman-coded after a 16-byte head, an uncompressed one as a
// 4-byte hunk number a hunk.
//
// The whole map is read and checked, but entries are kept only for the hunks a read may
// need (those up to the data track's last), 16 bytes each, and a copy of another hunk is
// kept as that hunk's own entry. What the map claims is believed only as far as the file
// bears it out: the map must lie in the file, and so must every hunk it places there.
#pragma once

#include <cstdint>
#include <vector>

#include "disc/source.h"

// How a hunk is stored, as the map says.
enum : std::uint8_t {
  kind_codec0 = 0,  // 0 to 3: compressed with the codec of that slot
  kind_none = 4,    // stored as it is
  kind_self = 5,    // the same bytes as another hunk of this file
  kind_parent = 6,  // in the parent file
  kind_rle_small = 7,
  kind_rle_large = 8,
  kind_self_0 = 9,
  kind_self_1 = 10,
  kind_parent_self = 11,
  kind_parent_0 = 12,
  kind_parent_1 = 13,
  kind_zeros = 14,   // this reader's own: an uncompressed map's empty entry
  kind_broken = 15,  // this reader's own: a copy of itself or of a later hunk, never decoded
};

// A hunk as a read finds it: a copy of another hunk has the entry of the hunk it copies.
struct map_entry {
  std::uint64_t offset;  // where its bytes lie in the file
  std::uint32_t length;  // how many there are
  std::uint16_t crc;     // of the decoded hunk
  std::uint8_t kind;     // a codec slot (0 to 3), kind_none, kind_zeros or kind_broken
};

// Where the map is and what it is read against.
struct map_place {
  std::uint64_t at;         // the map's offset in the file
  std::uint32_t hunks;      // the hunks the header gives the file
  std::uint32_t kept;       // entries kept: hunks 0 to kept - 1, at most hunks
  std::uint32_t hunk_size;  // bytes
  std::uint32_t unit_size;  // bytes
  std::uint64_t file_size;  // the file's size, or src_size_unknown
};

// Reads and checks the compressed map at p.at into *map (p.kept entries). Returns 0; -201
// with *cause set for a damaged map (one that runs past the file's end or places a hunk
// there included) or one that names a parent file; -601 for a read that failed, *cause
// then left as it is.
std::int32_t chd_read_compressed_map(byte_source& f, const map_place& p,
                                     std::vector<map_entry>* map, const char** cause);

// Reads the map of an uncompressed CHD, p.hunks hunk numbers at p.at, into *map (p.kept
// entries): stored hunks, and hunks of zeros where the number is 0. Returns 0, or -201 for
// a map or a hunk past the file's end and -601 for a read that failed, with *cause set.
std::int32_t chd_read_plain_map(byte_source& f, const map_place& p, std::vector<map_entry>* map,
                                const char** cause);
