// Cue sheets: the text that names a raw image's file and says how its tracks are stored.
// Only the first data track counts: its FILE, its TRACK mode and its INDEX 01.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/sectors.h"

// A cue sheet is a short text; anything longer is no cue sheet.
constexpr std::uint32_t cue_max_size = 65536;

struct cue_track {
  std::string file;      // as the sheet names it, relative to the sheet's folder
  sector_layout layout;  // from the track's mode
  std::uint64_t base;    // byte offset of the track's INDEX 01 in that file
};

// Reads what the sheet text says of its first data track (MODE1/2048, MODE2/2048,
// MODE1/2352, MODE2/2352 or MODE2/2336 after a FILE line). Returns 0 with *track set; -201
// for a text that is no cue sheet: longer than cue_max_size, holding a NUL, with a malformed
// FILE or TRACK line, or naming no data track; for a sheet whose tracks are all of other
// kinds (audio), *cause (where given) is then set to say so.
std::int32_t cue_parse(std::string_view text, cue_track* track, const char** cause = nullptr);

// Every file the sheet text names, in its order (the data track's and every other, such as
// the audio tracks' files). Returns 0 with *files set; -201 for a text that is no cue sheet:
// longer than cue_max_size, holding a NUL, with a malformed FILE line, or with none.
std::int32_t cue_files(std::string_view text, std::vector<std::string>* files);
