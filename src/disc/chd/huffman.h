// A canonical Huffman code of `symbols` symbols and codes of at most `max_bits` bits, with
// the codes handed out from the longest length down, as the CHD map and the huff codec
// send them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "disc/chd/bit_reader.h"

template <std::uint32_t symbols, std::uint32_t max_bits>
class huffman_code {
 public:
  // Builds the decoding table from the code lengths (0 for an unused symbol). False where
  // they are too long or give more codes than the lengths have room for.
  bool assign(const std::array<std::uint8_t, symbols>& lengths) {
    std::array<std::uint32_t, max_bits + 1> start{};
    std::array<std::uint32_t, max_bits + 1> count{};
    for (const std::uint8_t l : lengths) {
      if (l > max_bits) return false;
      ++count[l];
    }
    std::uint32_t cur = 0;
    for (std::uint32_t len = max_bits; len >= 1; --len) {
      const std::uint32_t next = (cur + count[len]) >> 1;
      start[len] = cur;
      cur = next;
    }
    table_.fill(none);
    for (std::uint32_t s = 0; s < symbols; ++s) {
      const std::uint32_t len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t code = start[len]++;
      if (code >= (1u << len)) return false;
      const std::uint32_t shift = max_bits - len;
      for (std::uint32_t k = code << shift; k < (code + 1) << shift; ++k) {
        if (table_[k] != none) return false;  // two codes overlap
        table_[k] = static_cast<std::uint16_t>(s | len << 11);
      }
    }
    return true;
  }
  // The next symbol, or `symbols` for a code that names none.
  std::uint32_t decode(bit_reader& in) const {
    const std::uint16_t e = table_[in.peek(max_bits)];
    if (e == none) return symbols;
    in.skip(e >> 11);
    return e & 0x7FFu;
  }

 private:
  static_assert(symbols <= 0x7FF && max_bits <= 16);
  static constexpr std::uint16_t none = 0xFFFF;
  std::array<std::uint16_t, std::size_t{1} << max_bits> table_{};
};
