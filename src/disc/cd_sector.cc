#include "disc/cd_sector.h"

#include <array>
#include <cstring>

namespace {

// What a CD frame's 12 sync bytes are.
constexpr std::array<std::uint8_t, 12> sync_bytes = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The Reed-Solomon product code of a CD-ROM sector (ECMA-130 annex A): the P and Q parity
// bytes over the sector from its header on, 2064 bytes for P and 2236 (P included) for Q.
// Each parity pair comes from one "major" sequence of bytes: P's 86 are the columns of the
// 24 rows of 86 bytes, Q's 52 run diagonally through the 26 rows of P's output and wrap.
struct gf_tables {
  std::array<std::uint8_t, 256> mul2{};  // times alpha, modulo x^8 + x^4 + x^3 + x^2 + 1
  std::array<std::uint8_t, 256> div3{};  // divided by alpha + 1
};

constexpr gf_tables gf = [] {
  gf_tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
    t.mul2[i] = static_cast<std::uint8_t>(j);
    t.div3[i ^ j] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// Where Q's minor step n of major m reads, from the start of the header.
constexpr std::uint32_t q_majors = 52, q_minors = 43, q_size = q_majors * q_minors;
constexpr std::array<std::uint16_t, q_size> q_index = [] {
  std::array<std::uint16_t, q_size> t{};
  for (std::uint32_t n = 0; n < q_minors; ++n) {
    for (std::uint32_t m = 0; m < q_majors; ++m) {
      t[n * q_majors + m] = static_cast<std::uint16_t>(((m >> 1) * 86 + (m & 1) + 88 * n) % q_size);
    }
  }
  return t;
}();

// The parity of majors whose bytes src yields minor step by minor step: the steps run over
// all majors side by side, so that the table look-ups of one major do not wait on each
// other.
template <std::uint32_t majors, std::uint32_t minors, typename Byte>
void parity(Byte byte, std::uint8_t* dest) {
  std::array<std::uint8_t, majors> a{}, b{};
  for (std::uint32_t n = 0; n < minors; ++n) {
    for (std::uint32_t m = 0; m < majors; ++m) {
      const std::uint8_t v = byte(n, m);
      a[m] = gf.mul2[a[m] ^ v];
      b[m] ^= v;
    }
  }
  for (std::uint32_t m = 0; m < majors; ++m) {
    const std::uint8_t p = gf.div3[gf.mul2[a[m]] ^ b[m]];
    dest[m] = p;
    dest[m + majors] = static_cast<std::uint8_t>(p ^ b[m]);
  }
}

}  // namespace

void cd_sector_rebuild(std::uint8_t* s) {
  std::memcpy(s, sync_bytes.data(), sync_bytes.size());
  std::uint8_t header[4] = {};
  const bool mode2 = s[15] == 2;
  if (mode2) {
    std::memcpy(header, s + 12, 4);
    std::memset(s + 12, 0, 4);
  }
  const std::uint8_t* h = s + 12;
  parity<86, 24>([h](std::uint32_t n, std::uint32_t m) { return h[86 * n + m]; }, s + 0x81C);
  parity<q_majors, q_minors>(
      [h](std::uint32_t n, std::uint32_t m) { return h[q_index[n * q_majors + m]]; }, s + 0x8C8);
  if (mode2) std::memcpy(s + 12, header, 4);
}
