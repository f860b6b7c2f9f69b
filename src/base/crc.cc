#include "base/crc.h"

#include <array>
#include <atomic>

#include "base/crc_edc.h"

// The carry-less way needs GCC's or Clang's target attribute, and an x86-64 processor.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define QF_EDC_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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

std::uint32_t edc_tables_step(const std::uint8_t* p, std::size_t n, std::uint32_t from) {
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
  // What is left, from four bytes on, in one shorter step: its look-ups do not wait on each
  // other as a byte at a time's do.
  const std::size_t left = n - i;
  if (left >= 4) {
    const std::uint32_t x = crc ^ (std::uint32_t{p[i]} | std::uint32_t{p[i + 1]} << 8 |
                                   std::uint32_t{p[i + 2]} << 16 | std::uint32_t{p[i + 3]} << 24);
    crc = t[left - 1][x & 0xFF] ^ t[left - 2][x >> 8 & 0xFF] ^ t[left - 3][x >> 16 & 0xFF] ^
          t[left - 4][x >> 24];
    for (std::size_t j = 4; j < left; ++j) crc ^= t[left - 1 - j][p[i + j]];
    return crc;
  }
  for (; i < n; ++i) crc = (crc >> 8) ^ t[0][(crc ^ p[i]) & 0xFF];
  return crc;
}

#ifdef QF_EDC_CLMUL

// The EDC by carry-less multiplication, for the derivation of its constants see crc_edc.h.
// The message is taken in 128-bit blocks, eight lanes of them side by side: each step folds
// every lane forward by eight blocks onto the block there, so that the multiplications of
// one lane do not wait on each other's. Then the lanes are folded onto the last, blocks
// still left are folded in one by one, and the last block is reduced to the 32-bit CRC;
// the bytes after the last whole block are left to the tables.
#define QF_CLMUL __attribute__((target("pclmul,sse4.1")))

// The multipliers of a move, x^(f + 32) mod P for a block's low half in the low half of k
// and x^(f - 32) mod P for its high half in the high half.
QF_CLMUL inline __m128i move_by(std::uint32_t f) {
  return _mm_set_epi64x(static_cast<long long>(edc_constant_for(f - 32)),
                        static_cast<long long>(edc_constant_for(f + 32)));
}

// Block x moved forward by the distance of k.
QF_CLMUL inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

QF_CLMUL inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

constexpr std::size_t lanes = 8;
constexpr std::size_t step = 16 * lanes;
constexpr std::size_t clmul_least = 16 * 4;  // below four blocks, the tables are about as fast

// The first block, which the CRC so far meets in its first four bytes, as in the tables.
QF_CLMUL inline __m128i first_block(const std::uint8_t* p, std::uint32_t from) {
  return _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(from)));
}

// The EDC of the n bytes at p, whose first i (i + 16 at most n) are folded into x.
QF_CLMUL std::uint32_t edc_clmul_blocks(__m128i x, const std::uint8_t* p, std::size_t i,
                                        std::size_t n) {
  const __m128i k128 = move_by(128);
  for (; i + 16 <= n; i += 16) x = _mm_xor_si128(fold(x, k128), load(p + i));
  // V * x^32 = L * x^96 + H * x^32, in 96 bits; x^96 mod P is the high half of k128.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
  // Its top 32 coefficients times x^64 mod P, and the rest: 64 bits.
  const __m128i r64 = _mm_set_epi64x(static_cast<long long>(edc_barrett_p),
                                     static_cast<long long>(edc_constant_for(64)));
  const __m128i t2 =
      _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(t, low32), r64, 0x00), _mm_srli_si128(t, 4));
  // Barrett: q = floor(top 32 of t2 * mu / x^32), and the low 32 of t2 + q * P.
  const __m128i mu = _mm_set_epi64x(0, static_cast<long long>(edc_barrett_mu));
  const __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(t2, low32), mu, 0x00), low32);
  const __m128i r = _mm_xor_si128(t2, _mm_clmulepi64_si128(q, r64, 0x10));
  const auto crc = static_cast<std::uint32_t>(_mm_extract_epi32(r, 1));
  return edc_tables_step(p + i, n - i, crc);
}

// The same, once the eight lanes v hold the first i bytes folded.
QF_CLMUL std::uint32_t edc_clmul_lanes(__m128i* v, const std::uint8_t* p, std::size_t i,
                                       std::size_t n) {
  // Eight lanes into four, and four into one: each onto the last.
  const __m128i k512 = move_by(512);
  for (std::size_t j = 0; j < 4; ++j) v[j] = _mm_xor_si128(fold(v[j], k512), v[j + 4]);
  const __m128i x = _mm_xor_si128(_mm_xor_si128(fold(v[0], move_by(384)), fold(v[1], move_by(256))),
                                  _mm_xor_si128(fold(v[2], move_by(128)), v[3]));
  return edc_clmul_blocks(x, p, i, n);
}

QF_CLMUL std::uint32_t edc_clmul_step(const std::uint8_t* p, std::size_t n, std::uint32_t from) {
  if (n < clmul_least) return edc_tables_step(p, n, from);
  if (n < step) return edc_clmul_blocks(first_block(p, from), p, 16, n);
  __m128i v[lanes];
  v[0] = first_block(p, from);
  for (std::size_t j = 1; j < lanes; ++j) v[j] = load(p + 16 * j);
  const __m128i k1024 = move_by(1024);
  std::size_t i = step;
  for (; i + step <= n; i += step) {
    for (std::size_t j = 0; j < lanes; ++j) {
      v[j] = _mm_xor_si128(fold(v[j], k1024), load(p + i + 16 * j));
    }
  }
  return edc_clmul_lanes(v, p, i, n);
}

bool processor_has_clmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

// The same eight lanes two to a 256-bit register, where the processor multiplies both
// halves of one at once (VPCLMULQDQ). Not in the Windows program: GCC there cannot align
// the stack to the 32 bytes such a register would need if it were ever spilled.
#ifndef _WIN32
#define QF_EDC_VCLMUL 1
#define QF_VCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

QF_VCLMUL inline __m256i load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QF_VCLMUL std::uint32_t edc_vclmul_step(const std::uint8_t* p, std::size_t n, std::uint32_t from) {
  if (n < 2 * step) return edc_clmul_step(p, n, from);
  __m256i w[lanes / 2];
  w[0] = _mm256_xor_si256(load256(p),
                          _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(from))));
  for (std::size_t j = 1; j < lanes / 2; ++j) w[j] = load256(p + 32 * j);
  const __m256i k1024 = _mm256_broadcastsi128_si256(move_by(1024));
  std::size_t i = step;
  for (; i + step <= n; i += step) {
    for (std::size_t j = 0; j < lanes / 2; ++j) {
      const __m256i moved = _mm256_xor_si256(_mm256_clmulepi64_epi128(w[j], k1024, 0x00),
                                             _mm256_clmulepi64_epi128(w[j], k1024, 0x11));
      w[j] = _mm256_xor_si256(moved, load256(p + i + 32 * j));
    }
  }
  __m128i v[lanes];
  for (std::size_t j = 0; j < lanes / 2; ++j) {
    v[2 * j] = _mm256_castsi256_si128(w[j]);
    v[2 * j + 1] = _mm256_extracti128_si256(w[j], 1);
  }
  _mm256_zeroupper();
  return edc_clmul_lanes(v, p, i, n);
}

// AVX2 and VPCLMULQDQ, and the system saving the 256-bit registers (OSXSAVE, and XCR0
// keeping the SSE and AVX state).
bool processor_has_vclmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0 && processor_has_clmul();
}
#endif  // _WIN32

#endif  // QF_EDC_CLMUL

using edc_fn = std::uint32_t (*)(const std::uint8_t*, std::size_t, std::uint32_t);

bool clmul_available() {
#ifdef QF_EDC_CLMUL
  static const bool has = processor_has_clmul();
  return has;
#else
  return false;
#endif
}

bool vclmul_available() {
#ifdef QF_EDC_VCLMUL
  static const bool has = processor_has_vclmul();
  return has;
#else
  return false;
#endif
}

edc_fn edc_fn_of(edc_way way) {
#ifdef QF_EDC_VCLMUL
  if (way == edc_way::clmul256 && vclmul_available()) return edc_vclmul_step;
#endif
#ifdef QF_EDC_CLMUL
  if (way == edc_way::clmul && clmul_available()) return edc_clmul_step;
#endif
  (void)way;
  return edc_tables_step;
}

// The fastest way the processor has.
edc_way edc_way_best() {
  return vclmul_available()  ? edc_way::clmul256
         : clmul_available() ? edc_way::clmul
                             : edc_way::tables;
}

std::atomic<edc_fn>& edc_chosen() {
  static std::atomic<edc_fn> f{edc_fn_of(edc_way_best())};
  return f;
}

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

bool edc_way_available(edc_way way) {
  switch (way) {
    case edc_way::tables:
      return true;
    case edc_way::clmul:
      return clmul_available();
    case edc_way::clmul256:
      return vclmul_available();
  }
  return false;
}

std::uint32_t edc_by(edc_way way, const std::uint8_t* p, std::size_t n, std::uint32_t from) {
  return edc_fn_of(way)(p, n, from);
}

edc_way edc_way_used() {
  const edc_fn f = edc_chosen().load(std::memory_order_relaxed);
  for (const edc_way way : {edc_way::clmul256, edc_way::clmul}) {
    if (edc_way_available(way) && f == edc_fn_of(way)) return way;
  }
  return edc_way::tables;
}

bool edc_use(edc_way way) {
  if (!edc_way_available(way)) return false;
  edc_chosen().store(edc_fn_of(way), std::memory_order_relaxed);
  return true;
}

std::uint32_t crc32_cd_rom_edc(const std::uint8_t* p, std::size_t n, std::uint32_t from) {
  return edc_chosen().load(std::memory_order_relaxed)(p, n, from);
}
