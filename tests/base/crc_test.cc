// The CRCs against the check values their catalogue entries give for "123456789", and the
// CHD one, which takes eight bytes a step, and the CD-ROM one, which takes sixteen, against a
// bit at a time over every length that has steps, a tail, or both. The CD-ROM one by
// carry-less multiplication: its constants against plain polynomial arithmetic, and its
// CRCs against the tables' at every length, alignment and starting value.
#include "base/crc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "base/crc_edc.h"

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

constexpr edc_way every_way[] = {edc_way::tables, edc_way::clmul, edc_way::clmul256};

const char* way_name(edc_way way) {
  return way == edc_way::tables  ? "tables"
         : way == edc_way::clmul ? "carry-less"
                                 : "carry-less, 256 bits";
}

// Each way the processor has, from the tables to the carry-less steps.
TEST(crc_test, cd_rom_edc_is_the_bitwise_crc_at_every_length_every_way) {
  std::mt19937 rng(13);
  std::vector<std::uint8_t> data(2400);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
  const std::vector<std::uint8_t> ones(300, 0xFF);
  for (const edc_way way : every_way) {
    if (!edc_way_available(way)) continue;
    SCOPED_TRACE(way_name(way));
    for (const std::size_t start : {0u, 1u, 7u}) {
      for (std::size_t n = 0; n <= 300; ++n) {
        EXPECT_EQ(edc_by(way, data.data() + start, n), cd_rom_edc_bitwise(data.data() + start, n))
            << "length " << n << " from " << start;
      }
    }
    // The lengths a sector's EDC covers: Mode 1 and Mode 2 Form 1, and Form 2.
    for (const std::size_t n : {2064u, 2056u, 2332u}) {
      EXPECT_EQ(edc_by(way, data.data() + 3, n), cd_rom_edc_bitwise(data.data() + 3, n)) << n;
    }
    for (std::size_t n = 0; n <= ones.size(); ++n) {
      EXPECT_EQ(edc_by(way, ones.data(), n), cd_rom_edc_bitwise(ones.data(), n)) << n;
    }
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

// Polynomials over GF(2) of degree below 128, bit i the coefficient of x^i.
using poly = std::array<std::uint64_t, 2>;

int degree(const poly& a) {
  for (int i = 127; i >= 0; --i) {
    if (a[static_cast<unsigned>(i) / 64] >> (i % 64) & 1) return i;
  }
  return -1;
}

poly shifted(const poly& a, int by) {  // times x^by, 0 <= by < 64
  if (by == 0) return a;
  return {a[0] << by, a[1] << by | a[0] >> (64 - by)};
}

// The EDC's polynomial, x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, from its factors
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1) multiplied out here.
poly edc_polynomial() {
  const std::uint64_t f = 1u << 16 | 1u << 15 | 1u << 2 | 1, g = 1u << 16 | 1u << 2 | 1u << 1 | 1;
  std::uint64_t product = 0;
  for (int i = 0; i <= 16; ++i) {
    if (g >> i & 1) product ^= f << i;
  }
  return {product, 0};
}

// a divided by p: quotient and remainder, by long division.
std::pair<poly, poly> divided(poly a, const poly& p) {
  poly q{};
  const int dp = degree(p);
  for (int d = degree(a); d >= dp; d = degree(a)) {
    const int s = d - dp;
    const poly ps = s >= 64 ? poly{0, p[0] << (s - 64)} : shifted(p, s);
    a = {a[0] ^ ps[0], a[1] ^ ps[1]};
    q[static_cast<unsigned>(s) / 64] |= std::uint64_t{1} << (s % 64);
  }
  return {q, a};
}

// x^power mod p, a power of x at a time.
poly x_to_the(std::uint32_t power, const poly& p) {
  poly r{1, 0};
  for (std::uint32_t i = 0; i < power; ++i) r = divided(shifted(r, 1), p).second;
  return r;
}

// A polynomial of degree at most 32 as the carry-less way stores it: bit b for x^(32 - b).
std::uint64_t stored(const poly& a) {
  std::uint64_t v = 0;
  for (int i = 0; i <= 32; ++i) {
    if (a[0] >> i & 1) v |= std::uint64_t{1} << (32 - i);
  }
  return v;
}

TEST(crc_test, the_carry_less_constants_are_the_powers_of_x_modulo_the_polynomial) {
  const poly p = edc_polynomial();
  ASSERT_EQ(p[0], 0x18001801Bu);  // the catalogue's 0x8001801B, with x^32
  for (const edc_constant& c : edc_fold_constants) {
    EXPECT_EQ(c.value, stored(x_to_the(c.power, p))) << "x^" << c.power;
  }
  // The moves the folding makes: each of f bits needs x^(f + 32) and x^(f - 32).
  for (const std::uint32_t f : {1024u, 512u, 384u, 256u, 128u}) {
    EXPECT_NE(edc_constant_for(f + 32), 0u) << f;
    EXPECT_NE(edc_constant_for(f - 32), 0u) << f;
  }
  const auto [mu, rest] = divided({0, 1}, p);  // x^64 / P
  EXPECT_EQ(degree(mu), 32);
  EXPECT_EQ(degree(rest) < 32, true);
  EXPECT_EQ(edc_barrett_mu, stored(mu));
  EXPECT_EQ(edc_barrett_p, stored(p));
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Each carry-less way at every length to 4096 (lanes of eight blocks, single blocks, and
// the bytes after the last block) from every alignment a block load can have, each from a
// CRC of the bytes before that sets bits in every byte of the first block it meets; against
// the tables.
TEST(crc_test, cd_rom_edc_by_carry_less_multiplication_is_that_of_the_tables) {
  if (!edc_way_available(edc_way::clmul)) GTEST_SKIP() << "no PCLMULQDQ on this processor";
  const std::vector<std::uint8_t> data = random_bytes(4096 + 16, 14);
  const std::vector<std::uint8_t> ones(3000, 0xFF);
  for (const edc_way way : {edc_way::clmul, edc_way::clmul256}) {
    if (!edc_way_available(way)) continue;
    SCOPED_TRACE(way_name(way));
    std::mt19937 rng(15);
    for (std::size_t align = 0; align < 16; ++align) {
      for (std::size_t n = 0; n <= 4096; ++n) {
        const std::uint32_t from = n % 2 == 0 ? 0 : static_cast<std::uint32_t>(rng());
        const std::uint8_t* p = data.data() + align;
        ASSERT_EQ(edc_by(way, p, n, from), edc_by(edc_way::tables, p, n, from))
            << "length " << n << " from byte " << align << ", CRC before " << from;
      }
    }
    // Random lengths of random data, the longest some steps beyond a sector; and bytes that
    // set every bit of every block.
    for (std::uint32_t k = 0; k < 200; ++k) {
      const auto n = static_cast<std::size_t>(rng() % 20000);
      const std::vector<std::uint8_t> v = random_bytes(n, 100 + k);
      ASSERT_EQ(edc_by(way, v.data(), n), edc_by(edc_way::tables, v.data(), n)) << n;
    }
    for (const std::size_t n : {64u, 127u, 128u, 256u, 2064u, 3000u}) {
      EXPECT_EQ(edc_by(way, ones.data(), n), cd_rom_edc_bitwise(ones.data(), n)) << n;
    }
  }
}

// The processor's fastest way is the one taken; forced to the tables, or to any other way
// the processor has, the CRC is the same; a way it lacks is refused.
TEST(crc_test, cd_rom_edc_takes_the_processors_way_and_can_be_forced_to_the_tables) {
  const edc_way chosen = edc_way_used();
  EXPECT_EQ(chosen, edc_way_available(edc_way::clmul256) ? edc_way::clmul256
                    : edc_way_available(edc_way::clmul)  ? edc_way::clmul
                                                         : edc_way::tables);
  const std::vector<std::uint8_t> data = random_bytes(2352, 16);
  const std::uint32_t expected = cd_rom_edc_bitwise(data.data() + 16, 2056);
  ASSERT_TRUE(edc_use(edc_way::tables));
  EXPECT_EQ(edc_way_used(), edc_way::tables);
  EXPECT_EQ(crc32_cd_rom_edc(data.data() + 16, 2056), expected);
  for (const edc_way way : every_way) {
    SCOPED_TRACE(way_name(way));
    EXPECT_EQ(edc_use(way), edc_way_available(way));
    EXPECT_EQ(edc_way_used(), edc_way_available(way) ? way : edc_way::tables);
    EXPECT_EQ(crc32_cd_rom_edc(data.data() + 16, 2056), expected);
    edc_use(edc_way::tables);
  }
  ASSERT_TRUE(edc_use(chosen));
}

TEST(crc_test, cd_rom_edc_in_parts_is_that_of_the_whole_every_way) {
  const std::vector<std::uint8_t> data = random_bytes(1000, 17);
  const std::uint32_t whole = cd_rom_edc_bitwise(data.data(), data.size());
  for (const edc_way way : every_way) {
    if (!edc_way_available(way)) continue;
    for (std::size_t cut = 0; cut <= data.size(); cut += 7) {
      const std::uint32_t head = edc_by(way, data.data(), cut);
      EXPECT_EQ(edc_by(way, data.data() + cut, data.size() - cut, head), whole) << cut;
    }
  }
}

}  // namespace
