// Disc images for tests: a cooked ISO 9660 image made by a real authoring tool.
#pragma once

#include <filesystem>
#include <string>

#include "iso_builder.h"  // bytes

// Makes an ISO 9660 image of dir's files with genisoimage. Returns false when the tool is
// missing or fails.
bool make_iso(const std::filesystem::path& dir, const std::filesystem::path& iso);
