// Disc images for tests: a cooked ISO 9660 image made by a real authoring tool, and the raw
// sector layouts derived from it the way a CD drive stores them.
#pragma once

#include <filesystem>
#include <string>

#include "vdd_builder.h"

// Makes an ISO 9660 image of dir's files with genisoimage. Returns false when the tool is
// missing or fails.
bool make_iso(const std::filesystem::path& dir, const std::filesystem::path& iso);

enum class raw_form { mode1_2352, mode2_2352, mode2_2336, mode1_2448 };

// Each 2048-byte sector of a cooked image in the raw form: sync and header with the
// sector's address, the Mode 2 subheader, the user data, error correction left zero, and for
// 2448-byte dumps 96 bytes of subchannel.
bytes raw_image(const bytes& cooked, raw_form form);

bytes read_file(const std::filesystem::path& path);
