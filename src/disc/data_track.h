// A data track stored as the sectors of one data file beside a small file that describes it:
// a CloneCD .img named by its .ccd, a Media Descriptor .mdf named by its .mds. The
// description says where the track begins in the data file, how many bytes each of its
// sectors takes there and how many it has; the sectors themselves are read, checked and
// mended as those of any raw image are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "disc/sectors.h"

// What a description says of its data track.
struct data_track {
  std::uint64_t offset = 0;       // of the track's first sector in the data file
  std::uint32_t sector_size = 0;  // 2048, 2336, 2352 or 2448 bytes
  std::uint32_t lba = 0;          // the disc's sector number of its first sector
  std::uint32_t sectors = 0;      // how many it has; data_track_open_end for as many as
                                  // the file holds
  std::uint8_t mode = 0;          // 1 or 2 where the description says; 0 where it does not
};

constexpr std::uint32_t data_track_open_end = UINT32_MAX;

// The track's sectors in data as a sector source: the data file seen from the track's
// offset and ending where the track does, so that a read past the track's last sector is
// the disc's end, whatever the file holds after it. The layout is the one of the track's
// sector size under which its sector 16 is an ISO 9660 volume descriptor (the description's
// mode tried first). A track that begins at sector 0 is the disc from its first sector, so
// each of its raw sectors must hold its own address; one that begins elsewhere may hold any.
// Returns 0 with *out set; -201 when the track holds no volume descriptor in a layout of its
// size (or its size is none of those); -601 when data could not be read far enough to tell,
// with *why set to its fault.
std::int32_t data_track_sectors(source_ptr data, const data_track& track, sectors_ptr* out,
                                std::string* why);

// The track's sectors in the data file found beside its description, as data_track_sectors
// gives them; where the file cannot be opened, or holds no volume descriptor, -201 with *why
// saying so of the image (image: "a CloneCD image", description: ".ccd").
std::int32_t data_track_open(const std::filesystem::path& found, const data_track& track,
                             const char* image, const char* description, sectors_ptr* out,
                             std::string* why);

// The file beside the description at path named as it is but for its extension, ext (".img",
// ".mdf"): that exact name where it is there, else the one file of the folder whose name is
// the same in another ASCII letter case.
std::optional<std::filesystem::path> data_track_sibling(const std::filesystem::path& path,
                                                        std::string_view ext);
