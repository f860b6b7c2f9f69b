#include "archive/cnx.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"

// The unchecked path has a second form for x86-64 processors with AVX2, compiled for them
// alone and chosen at run time (GCC and Clang, on Linux and in MinGW-w64).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QF_CNX_AVX2 1
#include <immintrin.h>
#else
#define QF_CNX_AVX2 0
#endif

namespace {

// Fixed-size moves through memcpy, which compilers turn into single loads and stores.
inline std::uint32_t load32(const std::uint8_t* s) {
  std::uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}
inline std::uint64_t load64(const std::uint8_t* s) {
  std::uint64_t v;
  std::memcpy(&v, s, 8);
  return v;
}
inline void store32(std::uint8_t* d, std::uint32_t v) {
  std::memcpy(d, &v, 4);
}
inline void store64(std::uint8_t* d, std::uint64_t v) {
  std::memcpy(d, &v, 8);
}

// Copies exactly n bytes between regions that do not overlap, n at most 48, with a few
// fixed-size moves instead of a call: two moves that overlap each other cover every length
// of a band. Nothing is written past n bytes, so a failure later leaves the output as the
// byte-by-byte decoder leaves it. The bands are those of the lengths that come together in
// streams: 1 to 3 and 4 to 8 (short literals and short references), 9 to 16, 17 to 48.
inline void copy_short(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
  if (n <= 8) {
    if (n >= 4) {
      const std::uint32_t a = load32(s), b = load32(s + n - 4);
      store32(d, a);
      store32(d + n - 4, b);
    } else if (n != 0) {
      // 1 to 3 bytes: the first, the middle and the last one cover them all.
      const std::uint8_t a = s[0], b = s[n / 2], c = s[n - 1];
      d[0] = a;
      d[n / 2] = b;
      d[n - 1] = c;
    }
  } else if (n <= 16) {
    const std::uint64_t a = load64(s), b = load64(s + n - 8);
    store64(d, a);
    store64(d + n - 8, b);
  } else {
    // Three 16-byte moves, the middle one drawn back to end at n where n is 32 or less: no
    // branch on whether it is needed.
    const std::uint32_t last = n - 16;
    const std::uint32_t mid = last < 16 ? last : 16;
    std::uint8_t x[16], y[16], z[16];
    std::memcpy(x, s, 16);
    std::memcpy(y, s + mid, 16);
    std::memcpy(z, s + last, 16);
    std::memcpy(d, x, 16);
    std::memcpy(d + mid, y, 16);
    std::memcpy(d + last, z, 16);
  }
}

// The same for a back reference (4 to 35 bytes) that does not overlap its output.
inline void copy_ref(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
  if (n <= 8) {
    const std::uint32_t a = load32(s), b = load32(s + n - 4);
    store32(d, a);
    store32(d + n - 4, b);
  } else {
    copy_short(d, s, n);
  }
}

// A back reference at a distance below 8 repeats a pattern shorter than one 8-byte move.
// The pattern is built in a register: its dist bytes times a constant that places copies of
// them side by side with no carry between fields. window(s) is then the 8 bytes of the
// repeating output from phase s of the pattern on.
struct short_period {
  std::uint64_t p8;  // the output's first 8 bytes
  std::uint32_t dist;

  static constexpr std::uint64_t spread[8] = {0,
                                              0x0101010101010101,
                                              0x0001000100010001,
                                              0x0001000001000001,
                                              0x0000000100000001,
                                              0x0000010000000001,
                                              0x0001000000000001,
                                              0x0100000000000001};
  // Bytes from m on.
  static constexpr std::uint64_t high[9] = {~0ull,
                                            ~0xFFull,
                                            ~0xFFFFull,
                                            ~0xFFFFFFull,
                                            ~0xFFFFFFFFull,
                                            ~0xFFFFFFFFFFull,
                                            ~0xFFFFFFFFFFFFull,
                                            ~0xFFFFFFFFFFFFFFull,
                                            0};

  // Byte k of the window is byte s + k of p8 while that lies in p8, else byte s + k - dist.
  std::uint64_t window(std::uint32_t s) const {
    return (p8 >> (8 * s)) | ((p8 << (8 * (dist - s))) & high[8 - s]);
  }
};

// Where in its pattern (of 1 to 8 bytes) the byte j of a back reference falls: j % dist,
// for the j a reference of at most 35 bytes needs, without a division.
constexpr auto phase_table = [] {
  std::array<std::array<std::uint8_t, 36>, 9> t{};
  for (std::uint32_t d = 1; d < 9; ++d) {
    for (std::uint32_t j = 0; j < 36; ++j) t[d][j] = static_cast<std::uint8_t>(j % d);
  }
  return t;
}();

// Appends a back reference of n bytes from dist bytes back at d, reading only bytes already
// written: for the end of the output and its first 8 bytes. A byte-by-byte copy repeats the
// last dist bytes, so the output is periodic from d - dist on: each move copies one whole
// period's worth from an earlier, finished part, and the period it may use doubles as the
// output grows.
[[gnu::noinline]] void copy_match_near_end(std::uint8_t* d, std::uint32_t dist, std::uint32_t n) {
  const std::uint8_t* src = d - dist;
  if (dist >= n) {
    copy_short(d, src, n);
  } else if (dist == 1) {
    std::memset(d, *src, n);
  } else {
    std::uint32_t j = 0;
    std::uint32_t period = dist;
    while (j < n) {
      const std::uint32_t c = period < n - j ? period : n - j;
      copy_short(d + j, d + j - period, c);
      j += c;
      if (period <= j) period *= 2;
    }
  }
}

// A back reference of n bytes (4 to 35) at a distance of 3, 5, 6 or 7, with room for 8-byte
// moves after the output: each move is a window on the pattern. Kept out of line, as the
// copy loop runs faster with fewer registers in use.
[[gnu::noinline]] void copy_odd_period(std::uint8_t* d, std::uint32_t dist, std::uint32_t n) {
  static constexpr std::uint64_t mask[8] = {
      0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};
  const short_period pat{(load64(d - dist) & mask[dist]) * short_period::spread[dist], dist};
  if (n < 8) {
    store32(d, static_cast<std::uint32_t>(pat.p8));
    store32(d + n - 4, static_cast<std::uint32_t>(pat.window(phase_table[dist][n - 4])));
    return;
  }
  std::uint32_t j = 0;
  for (; j + 8 <= n; j += 8) store64(d + j, pat.window(phase_table[dist][j]));
  if (j < n) store64(d + n - 8, pat.window(phase_table[dist][n - 8]));
}

// A back reference of n bytes (4 to 35) that overlaps its output (dist < n), with room for
// 8-byte moves after the output, for any x86-64 processor. As the byte-by-byte decoder
// does, it repeats the last dist bytes; every byte is written with its final value, and none
// past n.
inline void copy_overlap(std::uint8_t* d, std::uint32_t dist, std::uint32_t n) {
  const std::uint8_t* src = d - dist;
  if ((dist == 1 || dist == 2 || dist == 4 || dist == 8) &&
      std::endian::native == std::endian::little) {
    // A period of 1, 2, 4 or 8 bytes: every 8-byte move is the pattern, turned to its phase.
    // It is loaded by one move of its own size, which the store that wrote it can hand over
    // whole.
    std::uint64_t p8;
    if (dist == 1) {
      p8 = src[0] * short_period::spread[1];
    } else if (dist == 2) {
      std::uint16_t h;
      std::memcpy(&h, src, 2);
      p8 = h * short_period::spread[2];
    } else if (dist == 4) {
      p8 = load32(src) * short_period::spread[4];
    } else {
      p8 = load64(src);
    }
    if (n < 8) {
      store32(d, static_cast<std::uint32_t>(p8));
      store32(d + n - 4, static_cast<std::uint32_t>(
                             std::rotr(p8, static_cast<int>(8 * ((n - 4) & (dist - 1))))));
      return;
    }
    for (std::uint32_t j = 0; j + 8 <= n; j += 8) store64(d + j, p8);
    store64(d + n - 8, std::rotr(p8, static_cast<int>(8 * ((n - 8) & (dist - 1)))));
  } else if (dist < 8 && std::endian::native == std::endian::little) {
    copy_odd_period(d, dist, n);
  } else {
    copy_match_near_end(d, dist, n);
  }
}

// Runs of 49 to 255 literals for any x86-64 processor: 16-byte moves, the last one ending
// exactly at n.
inline void copy_run(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
  std::uint32_t j = 0;
  for (; j + 16 < n; j += 16) std::memcpy(d + j, s + j, 16);
  std::memcpy(d + n - 16, s + n - 16, 16);
}

// The moves of the unchecked path that differ from processor to processor: for any x86-64
// processor (SSE2), and for those with AVX2, which has 32-byte moves and a byte shuffle
// (checked at run time).
struct moves_x86_64 {
  static void run(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) { copy_run(d, s, n); }
  static void overlap(std::uint8_t* d, std::uint32_t dist, std::uint32_t n) {
    copy_overlap(d, dist, n);
  }
};

#if QF_CNX_AVX2
// Byte j of a reference at a distance up to 16 that overlaps its output is byte j % dist of
// the last dist bytes before it: the 16 bytes before the output, shuffled. shuffle[dist][s]
// picks the 16 bytes from phase s of the pattern on; phase[dist][j] is j % dist for the j of a
// reference of at most 35 bytes.
struct pattern_tables {
  alignas(16) std::uint8_t shuffle[17][16][16];
  std::uint8_t phase[17][36];
};
constexpr pattern_tables patterns = [] {
  pattern_tables t{};
  for (std::uint32_t d = 1; d <= 16; ++d) {
    for (std::uint32_t s = 0; s < d; ++s) {
      for (std::uint32_t k = 0; k < 16; ++k) {
        t.shuffle[d][s][k] = static_cast<std::uint8_t>(16 - d + (s + k) % d);
      }
    }
    for (std::uint32_t j = 0; j < 36; ++j) t.phase[d][j] = static_cast<std::uint8_t>(j % d);
  }
  return t;
}();

struct moves_avx2 {
  // The 16 output bytes from j on, of the pattern in the 16 bytes before the output.
  [[gnu::target("avx2")]] static __m128i window(__m128i last16, std::uint32_t dist,
                                                std::uint32_t j) {
    const auto* m =
        reinterpret_cast<const __m128i*>(patterns.shuffle[dist][patterns.phase[dist][j]]);
    return _mm_shuffle_epi8(last16, _mm_load_si128(m));
  }

  // A reference of 16 to 35 bytes at a distance up to 16, from the 16 bytes before it; returns
  // the last 16 bytes it wrote.
  [[gnu::target("avx2")]] static __m128i overlap_16(std::uint8_t* d, __m128i last16,
                                                    std::uint32_t dist, std::uint32_t n) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), window(last16, dist, 0));
    if (n > 32) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), window(last16, dist, 16));
    const __m128i end = window(last16, dist, n - 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), end);
    return end;
  }

  // A distance up to 16 takes its pattern from the 16 bytes before the output, which the last
  // 16-byte store of the operation before has often written whole, and so can hand over; every
  // move is then a shuffle of it, with no wait for bytes this reference writes. Distance 1
  // (flat areas: one value repeated) reads only the byte before: a 16-byte load over bytes of
  // several stores still in flight (the two 4- or 8-byte moves of a short operation just
  // before) cannot take them from the stores and waits until they are written to the cache,
  // and one byte always lies within one store.
  [[gnu::target("avx2")]] static void overlap(std::uint8_t* d, std::uint32_t dist,
                                              std::uint32_t n) {
    if (dist > 16) {
      copy_overlap(d, dist, n);
      return;
    }
    // Marked as the rarer case: laid out the other way, picture rows ran 8% slower.
    if (__builtin_expect(dist == 1, 0)) {
      const __m128i v = _mm_set1_epi8(static_cast<char>(d[-1]));
      if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        if (n > 32) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), v);
      } else if (n >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + n - 8), v);
      } else {
        const auto w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        store32(d, w);
        store32(d + n - 4, w);
      }
      return;
    }
    const __m128i last16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d - 16));
    if (n >= 16) {
      overlap_16(d, last16, dist, n);
      return;
    }
    const __m128i first = window(last16, dist, 0);
    if (n >= 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), first);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + n - 8), window(last16, dist, n - 8));
    } else {
      store32(d, static_cast<std::uint32_t>(_mm_cvtsi128_si32(first)));
      store32(d + n - 4,
              static_cast<std::uint32_t>(_mm_cvtsi128_si32(window(last16, dist, n - 4))));
    }
  }

  // Runs of 49 to 255 literals: 32-byte moves, all but the first and the last one to
  // 32-byte aligned places, where a store never spans two cache lines.
  [[gnu::target("avx2")]] static void run(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    std::uint32_t j = 32 - static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(d) & 31);
    for (; j + 32 < n; j += 32) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + j),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + n - 32)));
  }
};
#endif

// A group with no test of the stream's or the output's end: the control byte, and four
// operations of which each takes at most 256 stream bytes (a literal run: its count and 255
// bytes; a skip: its count and 255 fillers), with one byte left after a literal run's last
// one; each writes at most 255 bytes. Then neither the stream's end (i + 2 <= L before an
// operation, i + n < L after a literal run's count) nor the output's end can be reached, and
// the final control byte 0 cannot come (the output is not complete). A reference reaches at
// most 2048 bytes back, so once that many are written its distance needs no test either.
constexpr std::uint32_t group_input = 1 + 4 * 256 + 1;
constexpr std::uint32_t group_output = 4 * 255;
constexpr std::uint32_t max_distance = 2048;
// The unchecked path starts once 16 bytes are written, which a pattern is taken from, and 16
// stream bytes are read, which a literal's last 16 bytes may reach back into.
constexpr std::uint32_t group_history = 16;
// Distances are tested until this many bytes are written: the AVX2 form then reads the 16
// bytes that end where a reference's source ends, which may begin up to 12 bytes before the
// source.
constexpr std::uint32_t distance_checked = max_distance + 16;

// One operation of code 1 to 3 (a skip is taken out before) of a group that cannot reach
// the end of the stream or of the output; tests the distance only when check_distance is
// set, that is while fewer than distance_checked bytes are written. Returns false for a distance
// that reaches before the output's start.
template <class moves, bool check_distance>
[[gnu::always_inline]] inline bool fast_op(std::uint32_t code, const std::uint8_t*& ip,
                                           std::uint8_t*& op, const std::uint8_t* out) {
  if (code == 2) {
    const std::uint32_t b0 = ip[0];
    const std::uint32_t b1 = ip[1];
    const std::uint32_t n = (b1 & 0x1F) + 4;
    const std::uint32_t dist = b0 * 8 + (b1 >> 5) + 1;
    if (check_distance && dist > static_cast<std::uint32_t>(op - out)) return false;
    ip += 2;
    if (dist < n) {
      moves::overlap(op, dist, n);
    } else {
      copy_ref(op, op - dist, n);
    }
    op += n;
    return true;
  }
  // A literal is a run of one whose count is not stored. The count is taken by arithmetic:
  // a branch on the code would be as hard to foresee as the codes of the stream are.
  const std::uint32_t run = code >> 1;
  const std::uint32_t n = ((ip[0] - 1u) & (0u - run)) + 1u;
  ip += run;
  if (n <= 48) {
    copy_short(op, ip, n);
  } else {
    moves::run(op, ip, n);
  }
  ip += n;
  op += n;
  return true;
}

// Decodes groups while each one is sure to stay clear of the stream's and the output's
// ends: every operation of a group written out, no loop over them. Returns false at a
// reference before the output's start, which only check_distance finds; stops with
// check_distance set once distance_checked bytes are written.
template <class moves, bool check_distance>
inline bool fast_groups(const std::uint8_t*& ip, const std::uint8_t* ip_last, std::uint8_t*& op,
                        const std::uint8_t* op_last, const std::uint8_t* out) {
  while (ip <= ip_last && op <= op_last) {
    if (check_distance && op - out >= distance_checked) return true;
    std::uint32_t ctrl = *ip++;
    std::uint32_t code = ctrl & 3;
    if (code == 0) goto skip;
    if (!fast_op<moves, check_distance>(code, ip, op, out)) return false;
    code = ctrl >> 2 & 3;
    if (code == 0) goto skip;
    if (!fast_op<moves, check_distance>(code, ip, op, out)) return false;
    code = ctrl >> 4 & 3;
    if (code == 0) goto skip;
    if (!fast_op<moves, check_distance>(code, ip, op, out)) return false;
    code = ctrl >> 6;
    if (code == 0) goto skip;
    if (!fast_op<moves, check_distance>(code, ip, op, out)) return false;
    continue;
  skip:
    ip += 1 + *ip;
  }
  return true;
}

#if QF_CNX_AVX2
// Once distances need no test, the AVX2 form keeps the last 16 output bytes in a register.
// An operation of at most 16 bytes is then one 16-byte store that ends where the operation
// ends: the bytes before the operation's start are written again with the values they hold
// (from the register), the others come from the stream, from the register (a reference up
// to 16 bytes back, overlapping its output or not) or from the output further back. That
// takes the branches on a short operation's length and on an overlap away, and a reference
// within 16 bytes never waits for stores still in flight to reach the cache: what the store
// writes is the next register. Nothing is written past an operation's end.
struct tail_tables {
  // ends[n][d][k]: where byte k of the 16 bytes ending after an operation of n bytes comes
  // from: an index into the 16 bytes before the operation, or 0x80 (a byte of the 16 loaded
  // from the operation's source: a literal, or a reference from further back than 16, d =
  // 17). A reference at a distance d of 16 or less repeats the last d bytes of the register.
  alignas(16) std::uint8_t ends[17][18][16];
};
constexpr tail_tables tails = [] {
  tail_tables t{};
  for (std::uint32_t n = 0; n <= 16; ++n) {
    for (std::uint32_t d = 1; d <= 17; ++d) {
      for (std::uint32_t k = 0; k < 16; ++k) {
        const std::uint32_t j = k + n;  // byte k lands at op + j - 16
        std::uint32_t v = j;
        if (j >= 16) v = d == 17 ? 0x80 : 16 - d + (j - 16) % d;
        t.ends[n][d][k] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return t;
}();

// The 16 bytes ending n bytes (16 or fewer) after those in tail: tail's own, and the last n
// of the 16 bytes at src where the table says so.
[[gnu::target("avx2")]] inline __m128i tail_end(__m128i tail, std::uint32_t n, std::uint32_t d,
                                                const std::uint8_t* src) {
  const __m128i sel = _mm_load_si128(reinterpret_cast<const __m128i*>(tails.ends[n][d]));
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  return _mm_blendv_epi8(_mm_shuffle_epi8(tail, sel), from, sel);
}

// One operation of code 1 to 3, as fast_op, with tail the 16 bytes before op; leaves tail the
// 16 bytes before the new op.
[[gnu::always_inline, gnu::target("avx2")]] inline void tail_op(std::uint32_t code,
                                                                const std::uint8_t*& ip,
                                                                std::uint8_t*& op, __m128i& tail) {
  if (code == 2) {
    const std::uint32_t b0 = ip[0];
    const std::uint32_t b1 = ip[1];
    const std::uint32_t n = (b1 & 0x1F) + 4;
    const std::uint32_t dist = b0 * 8 + (b1 >> 5) + 1;
    ip += 2;
    if (n <= 16) {
      // Within 16 bytes the register holds the source, and the load, whose bytes are not
      // used, reads the stream: from the output it could wait for bytes still in flight.
      const bool far = dist > 16;
      const std::uint8_t* src = far ? op - dist + n - 16 : ip;
      tail = tail_end(tail, n, far ? 17 : dist, src);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(op + n - 16), tail);
    } else if (dist >= n) {
      // 17 to 35 bytes: three 16-byte moves, the middle one drawn back to end at n where n is
      // 32 or less.
      const std::uint8_t* s = op - dist;
      const std::uint32_t last = n - 16;
      const std::uint32_t mid = last < 16 ? last : 16;
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + mid));
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(op), x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(op + mid), y);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(op + last), z);
      tail = z;
    } else if (dist <= 16) {
      tail = moves_avx2::overlap_16(op, tail, dist, n);
    } else {
      // An overlap from 17 to 34 bytes back, which streams seldom have: the register is
      // read back from what was written.
      copy_match_near_end(op, dist, n);
      tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(op + n - 16));
    }
    op += n;
    return;
  }
  const std::uint32_t run = code >> 1;
  const std::uint32_t n = ((ip[0] - 1u) & (0u - run)) + 1u;
  ip += run;
  if (n <= 16) {
    tail = tail_end(tail, n, 17, ip + n - 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(op + n - 16), tail);
  } else {
    if (n <= 48) {
      copy_short(op, ip, n);
    } else {
      moves_avx2::run(op, ip, n);
    }
    tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip + n - 16));
  }
  ip += n;
  op += n;
}

// fast_groups with no distance test, for the AVX2 form: at least distance_checked bytes
// written and group_history stream bytes read.
[[gnu::target("avx2")]] inline void tail_groups(const std::uint8_t*& ip,
                                                const std::uint8_t* ip_last, std::uint8_t*& op,
                                                const std::uint8_t* op_last) {
  __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(op - 16));
  while (ip <= ip_last && op <= op_last) {
    std::uint32_t ctrl = *ip++;
    std::uint32_t code = ctrl & 3;
    if (code == 0) goto skip;
    tail_op(code, ip, op, tail);
    code = ctrl >> 2 & 3;
    if (code == 0) goto skip;
    tail_op(code, ip, op, tail);
    code = ctrl >> 4 & 3;
    if (code == 0) goto skip;
    tail_op(code, ip, op, tail);
    code = ctrl >> 6;
    if (code == 0) goto skip;
    tail_op(code, ip, op, tail);
    continue;
  skip:
    ip += 1 + *ip;
  }
}
#endif

// Where the unchecked path stopped, and whether at a reference before the output's start.
struct fast_end {
  const std::uint8_t* ip;
  std::uint8_t* op;
  bool ok;
};

// The positions are kept in locals: stores of output bytes may alias anything the caller
// holds, so positions reached through a reference would be read back after each store.
template <class moves>
inline fast_end fast_path(const std::uint8_t* ip, const std::uint8_t* ip_last, std::uint8_t* op,
                          const std::uint8_t* op_last, const std::uint8_t* out) {
  if (op - out < distance_checked && !fast_groups<moves, true>(ip, ip_last, op, op_last, out)) {
    return {ip, op, false};
  }
  const bool ok = fast_groups<moves, false>(ip, ip_last, op, op_last, out);
  return {ip, op, ok};
}

// Each processor's unchecked path as one function, every call in it inlined (the moves for
// AVX2 into the one function compiled for it).
[[gnu::flatten]] fast_end fast_path_x86_64(const std::uint8_t* ip, const std::uint8_t* ip_last,
                                           std::uint8_t* op, const std::uint8_t* op_last,
                                           const std::uint8_t* out) {
  return fast_path<moves_x86_64>(ip, ip_last, op, op_last, out);
}

#if QF_CNX_AVX2
[[gnu::flatten, gnu::target("avx2")]] fast_end fast_path_avx2(const std::uint8_t* ip,
                                                              const std::uint8_t* ip_last,
                                                              std::uint8_t* op,
                                                              const std::uint8_t* op_last,
                                                              const std::uint8_t* out) {
  if (op - out < distance_checked &&
      !fast_groups<moves_avx2, true>(ip, ip_last, op, op_last, out)) {
    return {ip, op, false};
  }
  // Stopped short of distance_checked only at the ends, where tail_groups runs no group.
  tail_groups(ip, ip_last, op, op_last);
  return {ip, op, true};
}
#endif

using fast_path_fn = fast_end (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                                  const std::uint8_t*, const std::uint8_t*);

fast_path_fn fast_path_for(cnx_path path) {
#if QF_CNX_AVX2
  if (path != cnx_path::x86_64 && __builtin_cpu_supports("avx2")) return fast_path_avx2;
#else
  (void)path;
#endif
  return fast_path_x86_64;
}

}  // namespace

bool cnx_path_available(cnx_path path) {
  if (path != cnx_path::avx2) return true;
#if QF_CNX_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::int32_t dec_cnxlz_on(cnx_path path, const std::uint8_t* stream, std::uint8_t* out,
                          std::uint32_t stream_len, std::uint32_t out_size) {
  if (stream == nullptr || out == nullptr) return err_argument;
  const fast_path_fn fast = fast_path_for(path);
  const std::uint32_t len = stream_len;
  // i never passes len and p never passes out_size, so len - i and out_size - p cannot wrap.
  std::uint32_t i = 0;
  std::uint32_t p = 0;
  // The last positions from which a whole group is sure to fit.
  const bool room = len >= group_input && out_size >= group_output;
  const std::uint8_t* const ip_last = room ? stream + (len - group_input) : stream;
  const std::uint8_t* const op_last = room ? out + (out_size - group_output) : out;
  for (;;) {
    if (room && i <= len - group_input && p <= out_size - group_output && p >= group_history &&
        i >= group_history) {
      const fast_end e = fast(stream + i, ip_last, out + p, op_last, out);
      i = static_cast<std::uint32_t>(e.ip - stream);
      p = static_cast<std::uint32_t>(e.op - out);
      if (!e.ok) return err_reference;
    }
    // One group with every test, where the unchecked path stopped: near the ends, or at the
    // start.
    if (i >= len) return err_overrun;
    std::uint32_t ctrl = stream[i++];
    if (ctrl == 0 && p == out_size) return 0;

    for (int op = 0; op < 4; ++op, ctrl >>= 2) {
      if (len - i < 2) return err_overrun;
      const std::uint32_t code = ctrl & 3;
      if (code == 0) {
        // A skip that ends at or past the stream's end leaves no byte for the next group.
        const std::uint32_t k = stream[i];
        if (k >= len - i - 1) return err_overrun;
        i += 1 + k;
        break;
      }
      if (code == 2) {
        const std::uint32_t b0 = stream[i];
        const std::uint32_t b1 = stream[i + 1];
        const std::uint32_t n = (b1 & 0x1F) + 4;
        const std::uint32_t dist = b0 * 8 + (b1 >> 5) + 1;
        if (dist > p) return err_reference;
        if (n > out_size - p) return err_overrun;
        i += 2;
        copy_match_near_end(out + p, dist, n);
        p += n;
        continue;
      }
      std::uint32_t n = 1;
      if (code == 3) n = stream[i++];
      if (n >= len - i) return err_overrun;
      if (n > out_size - p) return err_overrun;
      if (n <= 48) {
        copy_short(out + p, stream + i, n);
      } else {
        copy_run(out + p, stream + i, n);
      }
      i += n;
      p += n;
    }
  }
}

std::int32_t dec_cnxlz(const std::uint8_t* stream, std::uint8_t* out, std::uint32_t stream_len,
                       std::uint32_t out_size) {
  return dec_cnxlz_on(cnx_path::best, stream, out, stream_len, out_size);
}

std::int32_t dec_cnxdat(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length,
                        std::uint32_t capacity) {
  if (src == nullptr || dst == nullptr || length <= cnx_header_size) return err_argument;
  if (!magic_at(src, length, cnx_magic)) return err_argument;
  const std::uint32_t size = get_be32(src + 12);
  if (size > capacity || size > cnx_max_size) return err_overrun;

  // Decoding in place would overwrite stream bytes not yet read.
  std::unique_ptr<std::uint8_t[]> copy;
  const std::uint8_t* in = src;
  if (src == dst) {
    copy.reset(new (std::nothrow) std::uint8_t[length]);
    if (!copy) return err_memory;
    std::memcpy(copy.get(), src, length);
    in = copy.get();
  }
  const std::int32_t r =
      errormes(dec_cnxlz(in + cnx_header_size, dst, length - cnx_header_size, size), "dec_cnxlz");
  if (r != 0) return r;
  return static_cast<std::int32_t>(size);
}
