// The ways the CD-ROM EDC (crc32_cd_rom_edc) is computed: by tables, sixteen bytes a step,
// on any processor; by carry-less multiplication (PCLMULQDQ), 128 bytes a step, on x86-64
// processors that have it and SSE4.1; and the same two 128-bit multiplications at a time
// (VPCLMULQDQ with AVX2), where the processor has them, outside the Windows program.
// crc32_cd_rom_edc takes the fastest way the processor has, asked of it once; tests and
// benchmarks may name the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class edc_way : std::uint8_t { tables, clmul, clmul256 };

// Whether the processor (and the build) can compute the EDC that way. Tables always can.
bool edc_way_available(edc_way way);

// The EDC by the way named, which must be available; as crc32_cd_rom_edc otherwise.
std::uint32_t edc_by(edc_way way, const std::uint8_t* p, std::size_t n, std::uint32_t from = 0);

// The way crc32_cd_rom_edc uses now.
edc_way edc_way_used();

// Makes crc32_cd_rom_edc use way from now on; false, with nothing changed, where the way is
// not available. Only for tests and benchmarks, and not while another thread computes.
bool edc_use(edc_way way);

// The constants of the carry-less way. P is the EDC's polynomial, x^32 + 0x8001801B.
// A 128-bit block of the message, loaded little-endian, holds in its bit b the coefficient
// of x^(127 - b) (the EDC takes each byte least significant bit first, and the first byte
// holds the highest powers); its low half L (the first 8 bytes) and its high half H give the
// block as L * x^64 + H. Multiplying a 64-bit half (bit b for x^(63 - b)) by a 64-bit
// constant whose bit b is the coefficient of x^(32 - b) gives, in bit c of the product, the
// coefficient of x^(95 - c): read as a 128-bit block, the product times x^32.
//
// Folding: a block followed by d bits of the message counts as block * x^d modulo P. A
// block moved forward by f bits onto the block there is block * x^f = L * x^(f + 64) + H *
// x^f; with x^(f + 64) and x^f taken modulo P (degree below 32) both products have degree
// below 96 and fit a block. Since the multiplication adds x^32 itself, the constants for a
// move of f bits are x^(f + 32) mod P, for L, and x^(f - 32) mod P, for H.
//
// Reducing: the message ends with the last block V = L * x^64 + H, and its EDC is
// V * x^32 mod P (the CRC of a message M is M * x^32 mod P). Read as a 96-bit value, bit c
// for x^(95 - c), the product of L and x^96 mod P is L * x^96 (mod P), and H shifted down
// into bits 0-63 is H * x^32: their sum T is V * x^32 modulo P, of degree below 96. Its top
// 32 coefficients A (bits 0-31, T = A * x^64 + the rest) times x^64 mod P, read as a 64-bit
// value (bit c for x^(63 - c)), plus the rest (bits 32-95, shifted down 32) give T2, of
// degree below 64 and still V * x^32 modulo P. Barrett's reduction then gives T2 mod P
// exactly, without a division: with mu = floor(x^64 / P) and A2 the top 32 coefficients of
// T2, the quotient is q = floor(A2 * mu / x^32), and the remainder, the EDC, is the low 32
// coefficients of T2 + q * P.
//
// Each constant is stored as a multiplier of the kind above: bit b holds the coefficient of
// x^(32 - b), so a residue of degree below 32 is its 32 bits reversed and shifted up one.
struct edc_constant {
  std::uint32_t power;  // the constant is x^power mod P
  std::uint64_t value;
};

// Moves of 1024 bits (eight blocks: the step of the main loop), 512 (eight lanes into four),
// 384 and 256 (four lanes into one) and 128 (one block onto the next); x^96 also begins the
// reduction, and x^64 goes on with it.
constexpr std::array<edc_constant, 11> edc_fold_constants = {{
    {1056, 0x06500d000},
    {992, 0x1fbea69a0},
    {544, 0x1f8931102},
    {480, 0x12e7928a2},
    {416, 0x1517f91c2},
    {352, 0x086acf0c0},
    {288, 0x0bd01c000},
    {224, 0x1f75a6182},
    {160, 0x06c90c100},
    {96, 0x1d5934102},
    {64, 0x1f1030002},
}};

// mu = floor(x^64 / P) and P itself, both of degree 32, stored the same way.
constexpr std::uint64_t edc_barrett_mu = 0x17000ffff;
constexpr std::uint64_t edc_barrett_p = 0x1b0030003;

// The value of the constant for x^power mod P; 0 for a power that is not in the table.
constexpr std::uint64_t edc_constant_for(std::uint32_t power) {
  for (const edc_constant& c : edc_fold_constants) {
    if (c.power == power) return c.value;
  }
  return 0;
}
