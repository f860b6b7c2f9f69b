// The CRCs against the check values their catalogue entries give for "123456789", and the
// CHD one, which takes eight bytes a step, against a bit at a time over every length that
// has steps, a tail, or both.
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
}

TEST(crc_test, each_of_nothing_is_its_initial_value) {
  EXPECT_EQ(crc16_ccitt_false(nullptr, 0), 0xFFFF);
  EXPECT_EQ(crc16_umts(nullptr, 0), 0);
  EXPECT_EQ(crc8_smbus(nullptr, 0), 0);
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
