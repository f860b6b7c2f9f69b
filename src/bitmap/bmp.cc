#include "bitmap/bmp.h"

#include <cstdio>

#include "base/bytes.h"
#include "base/console.h"
#include "base/errormes.h"
#include "base/file.h"

bmp_layout bmp_layout_of(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const std::uint32_t bits = width * depth;
  const std::uint32_t row = bits % 32 == 0 ? bits / 8 : bits / 32 * 4 + 4;
  const std::uint32_t table = depth < 16 ? (1u << depth) * 4 : 0;
  return {row, table, row * height};
}

std::array<std::uint8_t, bmp_header_size> bmp_header(std::uint32_t width, std::uint32_t height,
                                                     std::uint16_t depth) {
  const bmp_layout l = bmp_layout_of(width, height, depth);
  std::array<std::uint8_t, bmp_header_size> h{};
  std::uint8_t* p = h.data();
  p[0] = 'B';
  p[1] = 'M';
  put_le32(p + 2, bmp_header_size + l.table_size + l.image_size);
  put_le32(p + 10, bmp_header_size + l.table_size);
  put_le32(p + 14, 40);
  put_le32(p + 18, width);
  put_le32(p + 22, height);
  put_le16(p + 26, 1);
  put_le16(p + 28, depth);
  put_le32(p + 34, l.image_size);
  return h;  // reserved fields, compression, resolution and colour counts stay 0
}

namespace {

// Whether the file's size still fits its 32-bit field: beyond that the header would lie.
bool fits(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const std::uint64_t row = (std::uint64_t{width} * depth + 31) / 32 * 4;
  const std::uint64_t table = depth < 16 ? (std::uint64_t{1} << depth) * 4 : 0;
  const std::uint64_t file = bmp_header_size + table + row * height;
  return file <= 0xFFFFFFFFu;
}

}  // namespace

std::int32_t bmp_out(const char* name, const std::uint8_t* table, const std::uint8_t* pixels,
                     std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  if (depth != 24 && depth != 8 && depth != 4 && depth != 1) return err_argument;
  if (depth < 16 && table == nullptr) return err_argument;
  if (pixels == nullptr || name == nullptr) return err_argument;
  // The product as the format's 32-bit arithmetic has it: one that wraps to 0 is refused
  // too, like a width or height of 0.
  if (width * height == 0 || !fits(width, height, depth)) return err_argument;

  file_ptr f(std::fopen(name, "wb"));
  if (!f) return err_write;
  // One buffer as large as the largest picture file: the rows, written one call each,
  // leave the process in a single write instead of one every few kilobytes.
  static char file_buffer[256 * 1024];
  std::setvbuf(f.get(), file_buffer, _IOFBF, sizeof file_buffer);

  const bmp_layout l = bmp_layout_of(width, height, depth);
  const auto header = bmp_header(width, height, depth);
  bool ok = std::fwrite(header.data(), 1, header.size(), f.get()) == header.size();
  if (ok && l.table_size > 0) {
    ok = std::fwrite(table, 1, l.table_size, f.get()) == l.table_size;
  }
  for (std::uint32_t y = height; ok && y > 0; --y) {
    const std::uint8_t* row = pixels + std::size_t{y - 1} * l.row_size;
    ok = std::fwrite(row, 1, l.row_size, f.get()) == l.row_size;
  }
  // A full disk may take every write and fail only the close: both count.
  if (std::fclose(f.release()) != 0) ok = false;
  if (!ok) {
    std::remove(name);
    return err_write;
  }
  con_puts("done > ");
  con_puts(name);
  con_puts("\n");
  return 0;
}
