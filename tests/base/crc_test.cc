// The CRCs against the check values their catalogue entries give for "123456789", and the
// CHD one, which takes eight bytes a step, and the CD-ROM one, which takes sixteen, against a
// bit at a time over every length that has steps, a tail, or both.
#include "base/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

const std::uint8_t* check_string() {
  return reinterpret_cast<const std::uint8_t*>("123456789");
}

TEST(crc_test, each_gives_its_catalogue_check_value) {
  EXPECT_EQ(crc16_ccitt_false(check_string(), 9), 0x29B1);
  EXPECT_EQ(crc16_umts(check_string(), 9), 0xFEE8);
  EXPECT_EQ(crc8_smbus(check_string(), 9), 0xF4);
  EXPECT_EQ(crc32_cd_rom_edc(check_string(), 9), 0x6EC2EDC4u);
}

TEST(crc_test, each_of_nothing_is_its_initial_value) {
  EXPECT_EQ(crc16_ccitt_false(nullptr, 0), 0xFFFF);
  EXPECT_EQ(crc16_umts(nullptr, 0), 0);
  EXPECT_EQ(crc8_smbus(nullptr, 0), 0);
  EXPECT_EQ(crc32_cd_rom_edc(nullptr, 0), 0u);
}

// Polynomial 0x1021 from 0xFFFF, one bit at a time.
std::uint16_t ccitt_false_bitwise(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      const bool top = ((crc >> 15) ^ (p[i] >> b)) & 1;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

TEST(crc_test, ccitt_false_in_steps_of_eight_is_the_bitwise_crc_at_every_length) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(48);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
  // From a start that is not aligned too: the steps read bytes, not words.
  for (const std::size_t start : {0u, 3u}) {
    for (std::size_t n = 0; n <= 40; ++n) {
      EXPECT_EQ(crc16_ccitt_false(data.data() + start, n),
                ccitt_false_bitwise(data.data() + start, n))
          << "length " << n << " from " << start;
    }
  }
  // Bytes that set every bit of a step, and every bit of the tail.
  std::vector<std::uint8_t> ones(40, 0xFF);
  for (std::size_t n = 0; n <= 40; ++n) {
    EXPECT_EQ(crc16_ccitt_false(ones.data(), n), ccitt_false_bitwise(ones.data(), n)) << n;
  }
}

// The reflected polynomial 0xD8018001 from 0, one bit at a time, least significant first.
std::uint32_t cd_rom_edc_bitwise(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = crc & 1 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

TEST(crc_test, cd_rom_edc_in_steps_of_sixteen_is_the_bitwise_crc_at_every_length) {
  std::mt19937 rng(13);
  std::vector<std::uint8_t> data(2400);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
  for (const std::size_t start : {0u, 1u, 7u}) {
    for (std::size_t n = 0; n <= 70; ++n) {
      EXPECT_EQ(crc32_cd_rom_edc(data.data() + start, n),
                cd_rom_edc_bitwise(data.data() + start, n))
          << "length " << n << " from " << start;
    }
  }
  // The lengths a sector's EDC covers: Mode 1 and Mode 2 Form 1, and Form 2.
  for (const std::size_t n : {2064u, 2056u, 2332u}) {
    EXPECT_EQ(crc32_cd_rom_edc(data.data() + 3, n), cd_rom_edc_bitwise(data.data() + 3, n)) << n;
  }
  std::vector<std::uint8_t> ones(70, 0xFF);
  for (std::size_t n = 0; n <= 70; ++n) {
    EXPECT_EQ(crc32_cd_rom_edc(ones.data(), n), cd_rom_edc_bitwise(ones.data(), n)) << n;
  }
}

TEST(crc_test, ccitt_false_in_parts_is_that_of_the_whole) {
  std::mt19937 rng(12);
  std::vector<std::uint8_t> data(61);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
  const std::uint16_t whole = ccitt_false_bitwise(data.data(), data.size());
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    const std::uint16_t head = crc16_ccitt_false(data.data(), cut);
    EXPECT_EQ(crc16_ccitt_false(data.data() + cut, data.size() - cut, head), whole) << cut;
  }
}

}  // namespace
