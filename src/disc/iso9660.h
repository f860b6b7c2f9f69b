// Files on an ISO 9660 disc, found through its sectors.
//
// Facts used: volume descriptors from logical sector 16 ("CD001" at byte 1, type 1 primary,
// 255 the end of the set); the volume name at byte 40 (32 bytes) and the root directory
// record at byte 156 of the primary descriptor; a directory record holds its length at byte 0, the
// extent (little-endian) at 2, the data length at 10, flags at 25 (0x02 a directory), the name's
// length at 32 and the name at 33, which may carry ";1" and be followed by system use data; a
// record length of 0 means the rest of that sector is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/sectors.h"

struct iso_file {
  std::uint32_t extent;  // first logical sector
  std::uint32_t length;  // bytes
};

// Finds the file named by parts (directory names, then the file's name, compared without a
// ";" version and ignoring ASCII letter case) on disc. Returns 0 with *found set; -201 when
// the disc holds no such file, is no ISO 9660 disc or is damaged (a descriptor set longer
// than 64 sectors, a record that runs past its sector or its own length); -601 when a sector
// it needed could not be read. It never reads past a sector's record area or loops.
std::int32_t iso_find(sector_source& disc, const std::vector<std::string>& parts, iso_file* found);

// The volume name of disc: the primary descriptor's 32 bytes at byte 40 without the spaces
// that pad them, as they are (a damaged disc may hold any bytes there). Returns 0 with
// *name set, -201 or -601 as iso_find does.
std::int32_t iso_volume_name(sector_source& disc, std::string* name);
