#include "archive/cnx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/bytes.h"
#include "frontend/errormes.h"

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
        std::uint8_t* d = out + p;
        const std::uint8_t* s = d - dist;
        if (dist >= n) {
          std::memcpy(d, s, n);
        } else if (dist == 1) {
          std::memset(d, *s, n);
        } else {
          // Byte by byte, the copy would read bytes it has just written, repeating the last
          // dist bytes; chunks of at most dist bytes give the same result without overlap.
          for (std::uint32_t j = 0; j < n; j += dist)
            std::memcpy(d + j, s + j, std::min(dist, n - j));
        }
        p += n;
        continue;
      }
      std::uint32_t n = 1;
      if (code == 3) n = stream[i++];
      if (n >= len - i) return err_overrun;
      if (n > out_size - p) return err_overrun;
      std::memcpy(out + p, stream + i, n);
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
