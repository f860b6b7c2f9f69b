// The BMP format: one picture in memory as the bytes of an uncompressed Windows bitmap.
//
// A file is, all numbers little-endian:
//   offset 0    BITMAPFILEHEADER: "BM", file size, two reserved 0, offset of the pixels
//   offset 14   BITMAPINFOHEADER: 40, width, height (positive: bottom row first), planes 1,
//               depth, compression 0, image size, then four zeros (resolution, colours)
//   offset 54   for depths 1, 4 and 8, exactly 2^depth colour entries (blue, green, red, 0)
//   then        the rows, bottom row first, each padded to a multiple of 4 bytes
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

constexpr std::uint32_t bmp_header_size = 54;

// As large as the largest picture file the tool writes: such a file leaves the process in
// one write.
constexpr std::uint32_t bmp_buffer_size = 256 * 1024;

// Sizes that follow from the picture's dimensions.
struct bmp_layout {
  std::uint32_t row_size;    // bytes per row: width * depth bits rounded up to 32 bits
  std::uint32_t table_size;  // 2^depth * 4 for depths below 16, else 0
  std::uint32_t image_size;  // row_size * height
};

bmp_layout bmp_layout_of(std::uint32_t width, std::uint32_t height, std::uint16_t depth);

// Whether the file of such a picture fits the format's 32-bit sizes: beyond that the header
// would lie.
bool bmp_fits(std::uint32_t width, std::uint32_t height, std::uint16_t depth);

// The two headers for a picture of that layout.
std::array<std::uint8_t, bmp_header_size> bmp_header(std::uint32_t width, std::uint32_t height,
                                                     std::uint16_t depth);

// Writes the whole file of a picture that bmp_fits to f: the headers, table (2^depth entries
// for depths 1, 4 and 8; not read for depth 24) and the rows of pixels bottom-up, pixels
// holding them from the top down, each taking the row size of the layout (filler bytes at a
// row's end are written unchanged). A file up to bmp_buffer_size leaves in one write, for an
// unbuffered f. Returns 0, or -602 when a write fails.
std::int32_t bmp_write(std::FILE* f, const std::uint8_t* table, const std::uint8_t* pixels,
                       std::uint32_t width, std::uint32_t height, std::uint16_t depth);
