// Disc images: a cooked ISO 9660 image with 2048-byte sectors (an .iso, or an optical drive
// such as /dev/sr0), a raw image with 2352-byte sectors in Mode 1 or Mode 2 Form 1, a
// 2336-byte or a 2448-byte dump, a CHD, an ECM file of a raw image, or a cue sheet, CloneCD
// (.ccd) or Media Descriptor (.mds) file that names such an image. What a file is comes from
// its content, never its name: the layout from where "CD001" stands for sector 16, a CHD or
// an ECM file from its first bytes, a cue sheet, a CloneCD or a Media Descriptor file from
// its first bytes or its text.
// A PBP (EBOOT.PBP) is known by its first bytes too, and read as the raw image of its disc.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc.h"

// Opens the image or cue sheet at path as a disc, once for every file read from it. Returns 0
// with *out set; -201 when path cannot be opened, is no disc image or cue sheet, or names an
// image that is missing or none, with *cause (where given) set; -601 when it could not be
// read far enough to tell. A file the disc does not hold, or cannot be found on it for
// damage, is -201 ("not on that disc, or the disc is damaged") when it is looked up; a
// sector the lookup needed that could not be read, -601.
std::int32_t image_open(const std::filesystem::path& path, disc_ptr* out,
                        std::string* cause = nullptr);

// What this build reads, for --version: the image forms, and CHD with its codecs where it
// is built with them.
std::string image_forms();

// The same for an image whose bytes come from image (a cue sheet, CloneCD or Media
// Descriptor file is not followed here).
std::int32_t image_disc(source_ptr image, disc_ptr* out, std::string* cause = nullptr);

// The files that the cue sheet at path takes: those it names that are there, and, where one
// is missing, the one .bin of its folder that is read in its place; for a CloneCD or Media
// Descriptor file, its data files (ccd_files, mds_files). Returns 0 with *files set; -201
// when path is none of these; -601 when it could not be read.
std::int32_t cue_sheet_files(const std::filesystem::path& path,
                             std::vector<std::filesystem::path>* files);
