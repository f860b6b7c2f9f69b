#include "base/crc.h"

#include <array>

namespace {

// A table for each of the eight places of a step: t[k][b] is what byte b contributes when
// k bytes follow it in the step.
constexpr std::array<std::array<std::uint16_t, 256>, 8> ccitt_tables = [] {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 8;
    for (int b = 0; b < 8; ++b) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
    t[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::uint32_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t prev = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}();

// The same for the reflected CD-ROM CRC, sixteen places: t[k][b] is what byte b contributes
// when k bytes follow it in the step.
constexpr std::array<std::array<std::uint32_t, 256>, 16> edc_tables = [] {
  std::array<std::array<std::uint32_t, 256>, 16> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int b = 0; b < 8; ++b) crc = crc & 1 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    t[0][i] = crc;
  }
  for (std::uint32_t k = 1; k < 16; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t prev = t[k - 1][i];
      t[k][i] = (prev >> 8) ^ t[0][prev & 0xFF];
    }
  }
  return t;
}();

}  // namespace

std::uint16_t crc16_ccitt_false(const std::uint8_t* p, std::size_t n, std::uint16_t from) {
  const auto& t = ccitt_tables;
  std::uint32_t crc = from;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint32_t x = crc ^ (std::uint32_t{p[i]} << 8 | p[i + 1]);
    crc = t[7][x >> 8] ^ t[6][x & 0xFF] ^ t[5][p[i + 2]] ^ t[4][p[i + 3]] ^ t[3][p[i + 4]] ^
          t[2][p[i + 5]] ^ t[1][p[i + 6]] ^ t[0][p[i + 7]];
  }
  for (; i < n; ++i) crc = (crc << 8 & 0xFFFF) ^ t[0][(crc >> 8) ^ p[i]];
  return static_cast<std::uint16_t>(crc);
}

std::uint16_t crc16_umts(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b) {
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
  }
  return crc;
}

std::uint8_t crc8_smbus(const std::uint8_t* p, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b)
      crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

std::uint32_t crc32_cd_rom_edc(const std::uint8_t* p, std::size_t n, std::uint32_t from) {
  const auto& t = edc_tables;
  std::uint32_t crc = from;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The CRC so far meets the step's first four bytes, taken least significant first.
    const std::uint32_t x = crc ^ (std::uint32_t{p[i]} | std::uint32_t{p[i + 1]} << 8 |
                                   std::uint32_t{p[i + 2]} << 16 | std::uint32_t{p[i + 3]} << 24);
    crc = t[15][x & 0xFF] ^ t[14][x >> 8 & 0xFF] ^ t[13][x >> 16 & 0xFF] ^ t[12][x >> 24] ^
          t[11][p[i + 4]] ^ t[10][p[i + 5]] ^ t[9][p[i + 6]] ^ t[8][p[i + 7]] ^ t[7][p[i + 8]] ^
          t[6][p[i + 9]] ^ t[5][p[i + 10]] ^ t[4][p[i + 11]] ^ t[3][p[i + 12]] ^ t[2][p[i + 13]] ^
          t[1][p[i + 14]] ^ t[0][p[i + 15]];
  }
  for (; i < n; ++i) crc = (crc >> 8) ^ t[0][(crc ^ p[i]) & 0xFF];
  return crc;
}
