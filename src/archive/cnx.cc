#include "archive/cnx.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/bytes.h"
#include "base/errormes.h"

namespace {

// Copies n bytes between regions that do not overlap, n at most 48, with a few fixed-size
// moves instead of a call: two moves that overlap each other cover every length of a band.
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
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else {
    for (std::uint32_t j = 0; j < n; ++j) d[j] = s[j];
  }
}

// Appends a back reference of n bytes from dist bytes back at d.
inline void copy_match(std::uint8_t* d, std::uint32_t dist, std::uint32_t n) {
  const std::uint8_t* src = d - dist;
  if (dist >= n) {
    copy_short(d, src, n);
  } else if (dist == 1) {
    std::memset(d, *src, n);
  } else {
    // Byte by byte, the copy reads bytes it has just written and repeats the last dist bytes.
    // So the output is periodic from src on: each move copies one whole period's worth from
    // an earlier, finished part, and the period it may use doubles as the output grows.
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
        copy_match(out + p, dist, n);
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
  if (src[0] != 'C' || src[1] != 'N' || src[2] != 'X') return err_argument;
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
