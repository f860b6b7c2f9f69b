// CloneCD images: NAME.ccd, a text in sections and key=value lines that holds the disc's
// table of contents; NAME.img, the disc's raw sectors of 2352 bytes from sector 0 on (sector
// L at byte L x 2352); NAME.sub, their subchannel, which the pictures do not need.
//
// The text, in any ASCII letter case, with CR LF or LF line ends, numbers decimal or 0x
// hexadecimal (negative where they count from before the disc's first sector):
//   [CloneCD]    Version=3: what makes the text a CloneCD file
//   [Disc]       TocEntries=N, DataTracksScrambled=1 for data stored as on the disc's surface
//   [Entry K]    K = 0..N-1, one entry of the table of contents each: Point (1-99 a track,
//                0xA2 the lead-out), Control (bit 2, 4, set for a data track), PLBA or
//                PMin:PSec:PFrame (less 150) where the track or the lead-out begins
//   [TRACK n]    MODE=0 (audio), 1 or 2; INDEX 1= the track's first sector, and INDEX 0= its
//                pregap's where the image holds it
// The data track is the first entry of a track with the data bit; it runs from its INDEX 1
// (or its entry's PLBA) to where the next track begins (its pregap, where it has one) or the
// lead-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "disc/data_track.h"
#include "disc/source.h"

// A CloneCD text is short: its table of contents, and a CD-Text of at most 8 blocks of 256
// packs written one line each. Anything longer is no CloneCD file.
constexpr std::uint32_t ccd_max_size = 262144;

// A table of contents never holds this many entries: 99 tracks and a handful per session.
constexpr std::uint32_t ccd_max_entries = 1024;

// The sector past the last one a CD's addresses reach (99:59:74).
constexpr std::uint32_t ccd_max_lba = 450000 - 150;

constexpr std::uint32_t ccd_sector_size = 2352;

// Reads what the text says of its data track. Returns 0 with *track set (its offset in the
// .img; its end data_track_open_end where the text says none); -201 for a text that is no
// CloneCD file (longer than ccd_max_size, holding a NUL, or without a [CloneCD] section),
// and -201 with *cause (where given) set for a CloneCD file refused: its data scrambled, no
// data track, or damaged (TocEntries missing or above ccd_max_entries, a number it needs
// malformed, a track beginning before sector 0 or past ccd_max_lba). It never reads outside
// text.
std::int32_t ccd_parse(std::string_view text, data_track* track, const char** cause = nullptr);

// The disc's user sectors, as data_track_sectors gives them, where sheet (the file at path)
// is a CloneCD text: its .img found beside it by data_track_sibling. Returns 1, leaving
// everything as it was, when sheet is no CloneCD text; 0 with *out set; -201 with *why set
// when it is refused, its .img is missing, cannot be read or holds no ISO 9660 disc where
// the text says; -601 with *why set when a file could not be read.
std::int32_t ccd_open(const std::filesystem::path& path, byte_source& sheet, sectors_ptr* out,
                      std::string* why);

// The files that the CloneCD text at path takes, where they are there: its .img and its .sub.
// Returns 0 with *files set, also for a CloneCD file that is refused; -201 when path is no
// CloneCD text; -601 when it could not be read.
std::int32_t ccd_files(const std::filesystem::path& path,
                       std::vector<std::filesystem::path>* files);
