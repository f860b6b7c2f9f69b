// Files inside a disc image: a cooked ISO 9660 image with 2048-byte sectors (an .iso, or an
// optical drive such as /dev/sr0), a raw image with 2352-byte sectors in Mode 1 or Mode 2
// Form 1, a 2336-byte or a 2448-byte dump, or a .cue sheet that names such an image. The
// layout is found from the image itself: where "CD001" stands for sector 16.
//
// ISO 9660 facts used: volume descriptors from logical sector 16 ("CD001" at byte 1, type
// 1 primary, 255 the end of the set); the root directory record at byte 156 of the primary
// descriptor; a directory record holds its length at byte 0, the extent (little-endian) at
// 2, the data length at 10, flags at 25 (0x02 a directory), the name's length at 32 and the
// name at 33, which may carry ";1" and be followed by system use data; a record length of 0
// means the rest of that sector is empty.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive/arc_file.h"

// Opens the file named by parts (directory names, then the file's name, compared without
// a ";" version and ignoring ASCII letter case) inside the image or cue sheet at image.
// Returns an arc_file without a file when the image cannot be read, is damaged, or does not
// hold the file; it never reads past a sector's record area or loops on a damaged image.
arc_file image_open(const std::filesystem::path& image, const std::vector<std::string>& parts);
