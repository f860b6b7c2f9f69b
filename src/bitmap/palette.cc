/*
 * Converts CLUT colours to BMP table entries, and works out their alpha separately from the same
 * stored words. pal_conv applies pal0_flag after its loop, so the flag must be set before the
 * call.
 */
#include "bitmap/palette.h"

#include "base/bytes.h"
#include "base/errormes.h"

std::uint8_t pal0_flag = 0;

std::int32_t col_conv(std::uint16_t colour, std::uint8_t* out) {
  if (out == nullptr) return err_argument;
  // 0x7C1F gives 248, 0, 248; the mask also drops bit 15 from blue.
  out[0] = static_cast<std::uint8_t>(((colour >> 10) & 31) * 8);
  out[1] = static_cast<std::uint8_t>(((colour >> 5) & 31) * 8);
  out[2] = static_cast<std::uint8_t>((colour & 31) * 8);
  return 0;
}

std::int32_t pal_conv(const std::uint8_t* clut, std::uint8_t* table, std::uint32_t count) {
  if (count == 0 || clut == nullptr || table == nullptr) return err_argument;
  for (std::uint32_t i = 0; i < count; ++i) {
    col_conv(get_le16(clut + std::size_t{2} * i), table + std::size_t{4} * i);
    // col_conv writes just three bytes, and the caller's table may be uninitialised.
    table[std::size_t{4} * i + 3] = 0;
  }
  if (pal0_flag) {
    // No CLUT colour converts to (1, 1, 1), whose components are not multiples of 8, so
    // entry 0 stays apart from every real colour.
    table[0] = table[1] = table[2] = 1;
  }
  return 0;
}

std::int32_t pal_alpha(const std::uint8_t* clut, std::uint8_t* alpha, std::uint32_t count) {
  if (count == 0 || clut == nullptr || alpha == nullptr) return err_argument;
  std::int32_t clear = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool blank = get_le16(clut + std::size_t{2} * i) == 0;
    alpha[i] = blank ? 0 : 255;
    clear += blank ? 1 : 0;
  }
  return clear;
}
