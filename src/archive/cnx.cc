#include "archive/cnx.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"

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
// byte-by-byte decoder leaves it.
inline void copy_short(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
  if (n >= 16) {
    std::uint8_t a[16], b[16], c[16];
    std::memcpy(a, s, 16);
    if (n > 32) std::memcpy(b, s + 16, 16);
    std::memcpy(c, s + n - 16, 16);
    std::memcpy(d, a, 16);
    if (n > 32) std::memcpy(d + 16, b, 16);
    std::memcpy(d + n - 16, c, 16);
  } else if (n >= 8) {
    const std::uint64_t a = load64(s), b = load64(s + n - 8);
    store64(d, a);
    store64(d + n - 8, b);
  } else if (n >= 4) {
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

// The same (n from 4 to 35) with room for 8-byte moves after the output. As the byte-by-byte
// decoder does, a distance below n repeats the last dist bytes; every byte is written with its
// final value, and none past n.
inline void copy_match(std::uint8_t* d, std::uint32_t dist, std::uint32_t n) {
  const std::uint8_t* src = d - dist;
  if (dist >= n) {
    copy_short(d, src, n);
  } else if (dist == 1) {
    std::memset(d, *src, n);
  } else if ((dist == 2 || dist == 4 || dist == 8) && std::endian::native == std::endian::little) {
    // A period of 2, 4 or 8 bytes: every 8-byte move is the pattern, turned to its phase.
    // It is loaded by one move of its own size, which the store that wrote it can hand over
    // whole.
    std::uint64_t p8;
    if (dist == 2) {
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

inline void copy_literals(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
  if (n <= 48) {
    copy_short(d, s, n);
    return;
  }
  // Runs of up to 255 bytes: 16-byte moves, the last one ending exactly at n.
  std::uint32_t j = 0;
  for (; j + 16 < n; j += 16) std::memcpy(d + j, s + j, 16);
  std::memcpy(d + n - 16, s + n - 16, 16);
}

// Room for any four operations: a literal run takes at most 257 stream bytes and writes at
// most 255, a back reference writes at most 35, a skip takes at most 256.
constexpr std::uint32_t group_input = 4 * 257;
constexpr std::uint32_t group_output = 4 * 255;

}  // namespace

std::int32_t dec_cnxlz(const std::uint8_t* stream, std::uint8_t* out, std::uint32_t stream_len,
                       std::uint32_t out_size) {
  if (stream == nullptr || out == nullptr) return err_argument;
  const std::uint32_t len = stream_len;
  // i never passes len and p never passes out_size, so len - i and out_size - p cannot wrap.
  std::uint32_t i = 0;
  std::uint32_t p = 0;
  for (;;) {
    if (i >= len) return err_overrun;
    std::uint32_t ctrl = stream[i++];
    if (ctrl == 0 && p == out_size) return 0;

    if (len - i > group_input && out_size - p >= group_output) {
      // No operation of this group can reach the end of the stream or of the output, so
      // only a back reference's distance needs testing: the results are those of the
      // tested path below.
      for (int op = 0; op < 4; ++op, ctrl >>= 2) {
        const std::uint32_t code = ctrl & 3;
        if (code == 0) {
          i += 1 + stream[i];
          break;
        }
        // Literals and back references that do not overlap their output end in one copy.
        std::uint32_t n;
        const std::uint8_t* src;
        if (code == 2) {
          const std::uint32_t b0 = stream[i];
          const std::uint32_t b1 = stream[i + 1];
          n = (b1 & 0x1F) + 4;
          const std::uint32_t dist = b0 * 8 + (b1 >> 5) + 1;
          if (dist > p) return err_reference;
          i += 2;
          if (dist < n) {
            copy_match(out + p, dist, n);
            p += n;
            continue;
          }
          src = out + p - dist;
        } else {
          n = code == 3 ? stream[i++] : 1;
          src = stream + i;
          i += n;
        }
        copy_literals(out + p, src, n);
        p += n;
      }
      continue;
    }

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
      copy_literals(out + p, stream + i, n);
      i += n;
      p += n;
    }
  }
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
