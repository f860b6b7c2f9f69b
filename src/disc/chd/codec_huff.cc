// The huff codec: each byte of the hunk Huffman-coded.
#include <array>
#include <cstdint>
#include <new>

#include "base/errormes.h"
#include "disc/chd/bit_reader.h"
#include "disc/chd/codecs.h"
#include "disc/chd/huffman.h"

namespace {

// The huff codec's code: 256 byte values of at most 16 bits. Its lengths are themselves
// Huffman-coded, by a small code of 24 symbols (0 a repeat of the last length, v a length
// of v - 1) whose own lengths come first, 3 bits each.
bool byte_code_import(bit_reader& in, huffman_code<256, 16>* code) {
  std::array<std::uint8_t, 24> small_lengths{};
  small_lengths[0] = static_cast<std::uint8_t>(in.read(3));
  const std::uint32_t start = in.read(3) + 1;
  std::uint32_t last = 0;
  for (std::uint32_t i = 1; i < 24; ++i) {
    // From the first symbol sent on, until a 7 ends the list.
    if (i < start || last == 7) continue;
    last = in.read(3);
    small_lengths[i] = static_cast<std::uint8_t>(last == 7 ? 0 : last);
  }
  huffman_code<24, 6> small;
  if (!small.assign(small_lengths)) return false;
  std::array<std::uint8_t, 256> lengths{};
  std::uint32_t n = 0;
  std::uint8_t prev = 0;
  while (n < 256) {
    const std::uint32_t v = small.decode(in);
    if (v >= 24 || in.overrun()) return false;
    if (v != 0) {
      prev = static_cast<std::uint8_t>(v - 1);
      lengths[n++] = prev;
      continue;
    }
    // A run of the last length: 2 to 8 times, or, after a 7, 9 and 8 bits more.
    std::uint32_t repeat = in.read(3) + 2;
    if (repeat == 9) repeat += in.read(8);
    if (repeat > 256 - n) return false;
    for (std::uint32_t k = 0; k < repeat; ++k) lengths[n++] = prev;
  }
  return code->assign(lengths) && !in.overrun();
}

}  // namespace

// The code, then one code a byte of the hunk.
std::int32_t codec_huff(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  bit_reader in(src, len);
  if (!s.byte_code) s.byte_code.reset(new (std::nothrow) huffman_code<256, 16>);
  if (!s.byte_code) return err_memory;
  if (!byte_code_import(in, s.byte_code.get())) return err_read;
  for (std::uint32_t i = 0; i < s.hunk_size; ++i) {
    const std::uint32_t v = s.byte_code->decode(in);
    if (v > 0xFF) return err_read;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return in.overrun() ? err_read : 0;
}
