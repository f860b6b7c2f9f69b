/*
 * Builds a BMP from one set of sizes: the headers and the row copying both take theirs from
 * bmp_layout_of. bmp_write gathers headers, table and rows in a static buffer, which it empties
 * into the file when the next row does not fit and once more at the end. Because that buffer is
 * shared, only one call may run at a time.
 */
#include "bitmap/bmp.h"

#include <cstring>

#include "base/bytes.h"
#include "base/errormes.h"

bmp_layout bmp_layout_of(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const std::uint32_t bits = width * depth;
  // 10 pixels of 4 bits are 40 bits, so 40 / 32 * 4 + 4 gives 8 bytes; 8 pixels fill 32 bits
  // exactly and take 4.
  const std::uint32_t row = bits % 32 == 0 ? bits / 8 : bits / 32 * 4 + 4;
  const std::uint32_t table = depth < 16 ? (1u << depth) * 4 : 0;
  return {row, table, row * height};
}

bool bmp_fits(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  // Repeats the layout's sums in 64 bits, because a 32-bit total past 4 GiB would wrap and compare
  // as small.
  const std::uint64_t row = (std::uint64_t{width} * depth + 31) / 32 * 4;
  const std::uint64_t table = depth < 16 ? (std::uint64_t{1} << depth) * 4 : 0;
  const std::uint64_t file = bmp_header_size + table + row * height;
  return file <= 0xFFFFFFFFu;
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

std::int32_t bmp_write(std::FILE* f, const std::uint8_t* table, const std::uint8_t* pixels,
                       std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  // The file is put together here, instead of one call per row.
  static std::uint8_t file_buffer[bmp_buffer_size];
  const bmp_layout l = bmp_layout_of(width, height, depth);
  const auto header = bmp_header(width, height, depth);
  std::memcpy(file_buffer, header.data(), header.size());
  std::size_t used = header.size();
  if (l.table_size > 0) {
    std::memcpy(file_buffer + used, table, l.table_size);  // at most 1 KiB: it fits
    used += l.table_size;
  }
  for (std::uint32_t y = height; y > 0; --y) {
    const std::uint8_t* row = pixels + std::size_t{y - 1} * l.row_size;
    // What is buffered must leave first, or a row too long for the buffer, written directly below,
    // would overtake it. With nothing buffered this writes 0 bytes and still passes the check.
    if (l.row_size > sizeof file_buffer - used) {
      if (std::fwrite(file_buffer, 1, used, f) != used) return err_write;
      used = 0;
    }
    if (l.row_size > sizeof file_buffer) {
      if (std::fwrite(row, 1, l.row_size, f) != l.row_size) return err_write;
    } else {
      std::memcpy(file_buffer + used, row, l.row_size);
      used += l.row_size;
    }
  }
  return std::fwrite(file_buffer, 1, used, f) == used ? 0 : err_write;
}
