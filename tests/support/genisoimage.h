// Disc images for tests: a cooked ISO 9660 image made by a real authoring tool.
#pragma once

#include <filesystem>
#include <string>

#include "iso_builder.h"  // bytes

// Makes an ISO 9660 image of dir's files with genisoimage. Returns false when the tool is
// missing or fails. The same files give the same image on every run, at any time and in any
// time zone: every file and folder in dir is first dated at one fixed moment, and so is the
// volume.
bool make_iso(const std::filesystem::path& dir, const std::filesystem::path& iso);

// Writes the sample disc's archives into root/disc and, where genisoimage is installed, an
// image of that folder as root/disc.iso. Returns whether the image was made.
bool put_sample_disc(const std::filesystem::path& root);
