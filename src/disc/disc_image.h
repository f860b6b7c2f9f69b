// Disc images: a cooked ISO 9660 image with 2048-byte sectors (an .iso, or an optical drive
// such as /dev/sr0), a raw image with 2352-byte sectors in Mode 1 or Mode 2 Form 1, a
// 2336-byte or a 2448-byte dump, or a cue sheet that names such an image. What a file is
// comes from its content, never its name: the layout from where "CD001" stands for sector
// 16, a cue sheet from its text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "disc/source.h"

// Opens the file named by parts (directory names, then the file's name, compared without
// a ";" version and ignoring ASCII letter case) inside the image or cue sheet at path.
// Returns 0 with *out set; -201 when the image cannot be opened, is no disc image or is
// damaged, or does not hold the file; -601 when a sector it needed could not be read.
// Where is_image is given, it tells whether path was found to be a disc image or a cue sheet
// of one, whatever became of the file.
std::int32_t image_open(const std::filesystem::path& path, const std::vector<std::string>& parts,
                        source_ptr* out, bool* is_image = nullptr);

// The same for an image whose bytes come from image (a cue sheet is not followed here).
std::int32_t image_file(source_ptr image, const std::vector<std::string>& parts, source_ptr* out);
