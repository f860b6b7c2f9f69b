// The map of a CHD: for each hunk, where it lies in the file and how it is stored. A
// compressed CHD keeps it Huffman-coded after a 16-byte head, an uncompressed one as a
// 4-byte hunk number a hunk.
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
  kind_zeros = 14,  // this reader's own: an uncompressed map's empty entry
};

struct map_entry {
  std::uint8_t kind;
  std::uint32_t length;
  std::uint64_t offset;  // a file offset, or the hunk copied
  std::uint16_t crc;
};

// Reads the compressed map of `hunks` hunks at `at` into *map, every entry a kind this
// reader decodes (codec 0 to 3, stored, a copy). Returns 0; -201 with *cause set for a
// damaged map or one that names a parent file; or the status of a read that failed or ran
// past the file, *cause then left as it is.
std::int32_t chd_read_compressed_map(byte_source& f, std::uint64_t at, std::uint32_t hunks,
                                     std::uint32_t hunk_size, std::uint32_t unit_size,
                                     std::vector<map_entry>* map, const char** cause);

// Reads the map of an uncompressed CHD, `hunks` hunk numbers at `at`, into *map: stored
// hunks, and hunks of zeros where the number is 0. Returns 0, or the status of the read with
// *cause set.
std::int32_t chd_read_plain_map(byte_source& f, std::uint64_t at, std::uint32_t hunks,
                                std::uint32_t hunk_size, std::vector<map_entry>* map,
                                const char** cause);
