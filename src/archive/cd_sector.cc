/*
 * Restores a 2352-byte sector's sync and parity in place from the bytes it already holds. One
 * routine walks the sector twice with different strides, for P and then for Q, using tables built
 * on the first call.
 */
#include "archive/cd_sector.h"

#include <array>
#include <cstring>

namespace {

// What a CD frame's 12 sync bytes are.
constexpr std::array<std::uint8_t, 12> sync_bytes = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The Reed-Solomon product code of a CD-ROM sector (ECMA-130 annex A): the P and Q parity
// bytes over the sector from its header on.
struct ecc_tables {
  std::array<std::uint8_t, 256> f{}, b{};
  ecc_tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Doubling in GF(256): 0x80 shifts to 0x100, which the XOR reduces to 0x1D.
      const std::uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
      f[i] = static_cast<std::uint8_t>(j);
      // i ^ j is three times i in the field, so b divides by 3.
      b[i ^ j] = static_cast<std::uint8_t>(i);
    }
  }
};

void ecc_compute(const ecc_tables& t, const std::uint8_t* src, std::uint32_t major_count,
                 std::uint32_t minor_count, std::uint32_t major_mult, std::uint32_t minor_inc,
                 std::uint8_t* dest) {
  const std::uint32_t size = major_count * minor_count;
  for (std::uint32_t major = 0; major < major_count; ++major) {
    std::uint32_t index = (major >> 1) * major_mult + (major & 1);
    std::uint8_t a = 0, b = 0;
    for (std::uint32_t minor = 0; minor < minor_count; ++minor) {
      const std::uint8_t v = src[index];
      index += minor_inc;
      // Q's diagonals wrap: 2200 plus 88 is 2288, which becomes 52.
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.f[a];
    }
    a = t.b[t.f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = static_cast<std::uint8_t>(a ^ b);
  }
}

}  // namespace

void cd_sector_rebuild(std::uint8_t* s) {
  static const ecc_tables tables;
  std::memcpy(s, sync_bytes.data(), sync_bytes.size());
  std::uint8_t header[4] = {};
  const bool mode2 = s[15] == 2;
  if (mode2) {
    std::memcpy(header, s + 12, 4);
    // Mode 2 parity counts the header as zero, so the sector's address does not affect it.
    std::memset(s + 12, 0, 4);
  }
  ecc_compute(tables, s + 12, 86, 24, 2, 86, s + 0x81C);
  // Q also covers the P bytes just written, so P must come first.
  ecc_compute(tables, s + 12, 52, 43, 86, 88, s + 0x8C8);
  if (mode2) std::memcpy(s + 12, header, 4);
}
