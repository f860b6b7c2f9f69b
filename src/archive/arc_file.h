// An open archive: FIL_GRP.VDD or FIL_SEQ.VDD, either a plain file or a file inside a disc
// image. Everything above this reads an archive as bytes from offset 0 to its end and does
// not know where they come from.
#pragma once

#include <cstdint>

#include "base/file.h"

// Where a disc image keeps its 2048 bytes of user data in each sector: a cooked image
// (.iso, an optical drive) has nothing else, a raw one (.bin) adds sync, header, subheader
// and error correction around them.
struct sector_layout {
  std::uint32_t size;     // bytes per sector in the image: 2048, 2336, 2352 or 2448
  std::uint32_t data_at;  // where the user data begins in a sector
};

struct arc_file {
  file_ptr f;  // the archive itself, or the disc image that holds it
  bool in_image = false;
  // In an image: where logical sector 0 begins, the layout, and the file's extent.
  std::uint64_t base = 0;
  sector_layout layout{2048, 0};
  std::uint32_t extent = 0;  // first logical sector
  std::uint32_t length = 0;  // bytes
  std::uint32_t pos = 0;     // next byte to read, counted from the file's start
};

// Moves to byte offset of the archive. Returns false when the position cannot be taken.
bool arc_seek(arc_file& a, std::uint32_t offset);

// Reads up to n bytes from the current position into buf and returns how many were read:
// fewer at the end of the archive (or of the image), as a plain file does.
std::uint32_t arc_read(arc_file& a, std::uint8_t* buf, std::uint32_t n);

// Positions a stdio file at a 64-bit offset from its start. Returns false on failure.
bool seek64(std::FILE* f, std::uint64_t offset);
