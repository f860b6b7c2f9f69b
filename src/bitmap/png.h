// The PNG writer: one indexed picture in memory to the bytes of a PNG file.
//
// A file is the 8-byte signature, then chunks of: length (big-endian), 4-letter type, data,
// CRC-32 of type and data. IHDR (width, height, bit depth, colour type 3 "indexed", three
// zeros), PLTE (red, green, blue of each palette entry), tRNS where the picture has
// transparent colours (one alpha byte for every palette entry), IDAT (the zlib stream of the
// rows, top row first, each a filter byte 0 and its pixels, the leftmost in the high bits
// of a byte), IEND.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes a picture of width x height pixels of 1, 4 or 8 bits to f: the palette from table
// (2^depth entries of blue, green, red, 0, as a BMP holds them), the rows from pixels, one
// every row_size bytes from the top down. alpha, where given, holds 2^depth alpha bytes, one
// for each table entry: when any is below 255 they become the tRNS chunk, all of them, so
// the file says the alpha of every entry; otherwise, and without alpha, the file has no tRNS
// chunk and is byte for byte the file without alpha. Returns 0 when every byte was written;
// -501 for another depth, -503 when zlib has no memory for its stream, -602 when a write
// fails (or zlib fails inside the stream).
std::int32_t png_write(std::FILE* f, const std::uint8_t* table, const std::uint8_t* alpha,
                       const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                       std::uint16_t depth, std::uint32_t row_size);
