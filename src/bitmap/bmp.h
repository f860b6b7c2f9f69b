// The BMP writer: one picture in memory to one uncompressed Windows bitmap file.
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

constexpr std::uint32_t bmp_header_size = 54;

// Sizes that follow from the picture's dimensions.
struct bmp_layout {
  std::uint32_t row_size;    // bytes per row: width * depth bits rounded up to 32 bits
  std::uint32_t table_size;  // 2^depth * 4 for depths below 16, else 0
  std::uint32_t image_size;  // row_size * height
};

bmp_layout bmp_layout_of(std::uint32_t width, std::uint32_t height, std::uint16_t depth);

// The two headers for a picture of that layout.
std::array<std::uint8_t, bmp_header_size> bmp_header(std::uint32_t width, std::uint32_t height,
                                                     std::uint16_t depth);

// Writes the file name from pixels, whose rows run from the top down, each taking the row
// size of the layout (filler bytes at a row's end are written unchanged). table must hold
// 2^depth entries for depths 1, 4 and 8; it is not read for depth 24. The file is written
// without a name or under a temporary one beside name (see bmp_unnamed_files) and takes
// name once it is whole and closed, so
// an existing file of that name is replaced only by a complete picture, and a link of that
// name is replaced, never written through. Returns 0 and prints "done > name" then.
// Returns -501 before touching any file for a depth other than 1, 4, 8 and 24, a missing
// table or pixel pointer, a width times height of 0 (in 32-bit arithmetic), or a picture
// too large for the file's 32-bit sizes; -602 when name exists as something else than a
// file or a link (a FIFO, a directory, a device), when the temporary file cannot be
// created, or when a write, the close or the rename fails. On failure nothing is left
// behind and an existing file of that name is as it was. Prints nothing on failure.
std::int32_t bmp_out(const char* name, const std::uint8_t* table, const std::uint8_t* pixels,
                     std::uint32_t width, std::uint32_t height, std::uint16_t depth);

// Prepares the writer for the run, once, before the first picture: a signal that ends the
// run (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows a console's Ctrl-C or close) removes the
// file being written first, and a file-size limit (SIGXFSZ) makes the write fail instead of
// ending the run.
void bmp_init();

// Where and in which form the pictures go, set by the main function before the first one:
// into folder (nullptr or "" for the working folder; it must exist), and as indexed PNG
// files with the same pixels and palette instead of BMP files where png is set (depths 1,
// 4 and 8; a depth of 24 is then refused with -501). Names stay what the caller gives.
void bmp_settings(const char* folder, bool png);

// Whether a picture may be written as a file without a name, linked under its name when
// complete, where the system has such files (Linux, on most file systems; the default):
// then a run that ends at any point leaves nothing of the picture it was writing. Off, or
// where they are missing, each picture is written under a temporary name beside its own.
void bmp_unnamed_files(bool allowed);

// How picture names end: ".BMP", or ".PNG" after bmp_settings asked for PNG.
const char* bmp_ext();
