// Media Descriptor images: NAME.mds, a small binary description of the disc, and the data
// file it names (NAME.mdf), which holds the tracks' sectors.
//
// The .mds, all numbers little-endian, every offset from its start:
//   0      "MEDIA DESCRIPTOR", then the version at 16: 1 (1.3, 1.5); 2 is another layout,
//          encrypted
//   20     the number of sessions (16 bits); 0x50 the offset of the first session block
//   session block, 24 bytes: +4 its end (the lead-out's sector), +10 the number of its track
//          blocks (8 bits), +20 the offset of the first
//   track block, 80 bytes: +0 the mode (low four bits: 9 audio, 0xA Mode 1, 0xB to 0xD Mode
//          2), +4 the point (1-99 a track; the lead-in's blocks, 0xA0 and on, come first),
//          +12 the offset of its extra block (the pregap and the length in sectors, 32 bits
//          each; 0 for none), +16 the size of a sector in the data file (16 bits: 2352, 2448
//          with subchannel after each sector, 2048 cooked), +36 its first sector, +40 that
//          sector's offset in the data file (64 bits), +48 the number of data files, +52 the
//          offset of the footer
//   footer, 16 bytes: +0 the offset of the data file's name, +4 1 when that name is UTF-16
//          (else 8-bit); the name NUL-ended, "*.mdf" meaning NAME.mdf
// The data track is the first track block that is not the lead-in's nor audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "disc/data_track.h"
#include "disc/source.h"

constexpr std::string_view mds_magic = "MEDIA DESCRIPTOR";

// Bounds no disc needs to pass: more is damage.
constexpr std::uint32_t mds_max_sessions = 99;
constexpr std::uint32_t mds_max_name = 4096;  // bytes of a data file's name, its NUL included

// What the .mds says of its data track.
struct mds_track {
  data_track track;
  std::string file;  // the data file's name, in UTF-8 where the .mds holds it in UTF-16
};

// Reads the data track's description from the .mds in mds, every offset held to mds.size()
// before anything is read there. Returns 0 with *out set; -201 for a file that is no Media
// Descriptor file (its first 16 bytes are not mds_magic), and -201 with *cause (where given)
// set for one refused: of version 2 (encrypted), of another version than 1, without a data
// track, or damaged (an offset or a count that reaches past its end or past the bounds
// above, a sector size of none of 2048, 2336, 2352 and 2448, no data file, a name that is
// not NUL-ended or not UTF-16); -601 when it could not be read.
std::int32_t mds_parse(byte_source& mds, mds_track* out, const char** cause = nullptr);

// The disc's user sectors, as data_track_sectors gives them, where the file mds (at path) is
// a Media Descriptor file: its data file found beside it as it names it ("*.mdf" and a name
// not there: path's own name with .mdf, in any letter case). Returns 1, leaving everything as
// it was, when mds is no Media Descriptor file; 0 with *out set; -201 with *why set when it
// is refused, or its data file is missing, cannot be read, or holds no ISO 9660 disc where
// the .mds says; -601 with *why set when a file could not be read.
std::int32_t mds_open(const std::filesystem::path& path, byte_source& mds, sectors_ptr* out,
                      std::string* why);

// The data file that the Media Descriptor file at path takes, where it is there (for one
// that is refused, path's own name with .mdf). Returns 0 with *files set; -201 when path is
// no Media Descriptor file; -601 when it could not be read.
std::int32_t mds_files(const std::filesystem::path& path,
                       std::vector<std::filesystem::path>* files);
