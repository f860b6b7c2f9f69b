#include "disc/cd_sector.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/errormes.h"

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
  std::array<std::uint8_t, 256> log{};   // log[alpha^k] = k, for k from 0 to 254
};

constexpr gf_tables gf = [] {
  gf_tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
    t.mul2[i] = static_cast<std::uint8_t>(j);
    t.div3[i ^ j] = static_cast<std::uint8_t>(i);
  }
  std::uint8_t power = 1;
  for (std::uint32_t k = 0; k < 255; ++k) {
    t.log[power] = static_cast<std::uint8_t>(k);
    power = t.mul2[power];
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

// Where the parity bytes lie, from the start of the header.
constexpr std::uint32_t p_majors = 86, p_minors = 24, p_parity = p_majors * p_minors;  // 2064
constexpr std::uint32_t q_parity = q_size;                                             // 2236

// The one wrong symbol of a codeword of n symbols whose checks (S0 the sum of the symbols,
// S1 the sum of symbol i times alpha^(n-1-i)) are s0 and s1: its place, or -1 when no single
// symbol explains them. Its error is then s0.
int wrong_symbol(std::uint8_t s0, std::uint8_t s1, std::uint32_t n) {
  if (s0 == 0 || s1 == 0) return -1;
  // alpha^(n-1-i) = s1 / s0
  const std::uint32_t power = (gf.log[s1] + 255u - gf.log[s0]) % 255u;
  if (power >= n) return -1;
  return static_cast<int>(n - 1 - power);
}

// Times alpha in GF(2^8), by arithmetic rather than the table, so that a row of them can be
// computed at once.
inline std::uint8_t times_alpha(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x >> 7) * 0x1D));
}

// Mends the codewords of a pass, each with one wrong symbol, from their checks s0 and s1;
// at(n, m) is where symbol n of codeword m lies. Returns whether any was.
template <std::uint32_t majors, typename At>
bool mend_codewords(std::uint8_t* h, const std::array<std::uint8_t, majors>& s0,
                    const std::array<std::uint8_t, majors>& s1, std::uint32_t symbols, At at) {
  bool changed = false;
  for (std::uint32_t m = 0; m < majors; ++m) {
    if ((s0[m] | s1[m]) == 0) continue;
    const int wrong = wrong_symbol(s0[m], s1[m], symbols);
    if (wrong < 0) continue;
    h[at(static_cast<std::uint32_t>(wrong), m)] ^= s0[m];
    changed = true;
  }
  return changed;
}

// Times alpha for each of the 8 bytes of x at once.
inline std::uint64_t times_alpha8(std::uint64_t x) {
  return (x & 0x7F7F7F7F7F7F7F7Full) << 1 ^ ((x >> 7) & 0x0101010101010101ull) * 0x1D;
}

// One pass over P's 86 codewords (a column of the 24 rows, and its 2 parity bytes) of the
// sector from its header h on: each with one wrong symbol is mended. Returns whether any was.
// The checks of the columns are computed side by side, eight at a time in the bytes of a
// 64-bit word (whose byte order does not matter: each byte is reckoned on its own).
bool p_pass(std::uint8_t* h) {
  constexpr std::uint32_t words = (p_majors + 7) / 8;
  std::array<std::uint64_t, words> a0{}, a1{};
  for (std::uint32_t n = 0; n < p_minors + 2; ++n) {
    const std::uint8_t* row = h + p_majors * n;
    for (std::uint32_t w = 0; w < words; ++w) {
      std::uint64_t v = 0;
      std::memcpy(&v, row + 8 * w, w + 1 < words ? 8 : p_majors - 8 * w);
      a0[w] ^= v;
      a1[w] = times_alpha8(a1[w]) ^ v;
    }
  }
  std::array<std::uint8_t, p_majors> s0, s1;
  std::memcpy(s0.data(), a0.data(), p_majors);
  std::memcpy(s1.data(), a1.data(), p_majors);
  return mend_codewords<p_majors>(
      h, s0, s1, p_minors + 2, [](std::uint32_t n, std::uint32_t m) { return p_majors * n + m; });
}

// Where symbol n of Q's codeword m lies from the header on: 43 along the diagonal, then its
// 2 parity bytes.
std::uint32_t q_at(std::uint32_t n, std::uint32_t m) {
  return n < q_minors ? q_index[n * q_majors + m] : q_parity + (n - q_minors) * q_majors + m;
}

// The same over Q's 52 codewords, which cross P's columns and so take their bytes apart.
bool q_pass(std::uint8_t* h) {
  std::array<std::uint8_t, q_majors> s0{}, s1{};
  for (std::uint32_t n = 0; n < q_minors + 2; ++n) {
    for (std::uint32_t m = 0; m < q_majors; ++m) {
      const std::uint8_t v = h[q_at(n, m)];
      s0[m] ^= v;
      s1[m] = static_cast<std::uint8_t>(times_alpha(s1[m]) ^ v);
    }
  }
  return mend_codewords<q_majors>(h, s0, s1, q_minors + 2, q_at);
}

constexpr std::uint32_t sector_size = 2352;
constexpr std::uint32_t p_at = 12 + p_parity;  // 2076
constexpr std::uint32_t max_passes = 8;

// Where the EDC of a sector of the mode lies, and where the bytes it covers begin.
constexpr std::uint32_t edc_at(std::uint32_t mode) {
  return mode == 1 ? 2064 : 2072;
}
constexpr std::uint32_t edc_from(std::uint32_t mode) {
  return mode == 1 ? 0 : 16;
}

bool edc_matches(const std::uint8_t* s, std::uint32_t mode) {
  const std::uint32_t at = edc_at(mode), from = edc_from(mode);
  return crc32_cd_rom_edc(s + from, at - from) == get_le32(s + at);
}

bool all_zero(const std::uint8_t* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A sector written without EDC, P and Q, as a cooked sector is.
bool carries_no_check(const std::uint8_t* s, std::uint32_t mode) {
  return all_zero(s + edc_at(mode), 4) && all_zero(s + p_at, sector_size - p_at);
}

// Whether the header holds the address of logical sector lba (which counts from 00:02:00).
bool holds_address(const std::uint8_t* s, std::int64_t lba) {
  const std::int64_t a = lba + 150;
  const auto bcd = [](std::int64_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); };
  return a / 4500 < 100 && s[12] == bcd(a / 4500) && s[13] == bcd(a / 75 % 60) &&
         s[14] == bcd(a % 75);
}

// Mends the sector by P and Q until its EDC matches; whether it does.
bool mend(std::uint8_t* s, std::uint32_t mode) {
  // Mode 2 parity takes the header as zero; its EDC does not cover it.
  std::uint8_t header[4];
  std::memcpy(header, s + 12, 4);
  if (mode == 2) std::memset(s + 12, 0, 4);
  bool whole = false;
  bool last_changed = true;
  for (std::uint32_t pass = 0; pass < max_passes; ++pass) {
    const bool changed = pass % 2 == 0 ? p_pass(s + 12) : q_pass(s + 12);
    if (changed && edc_matches(s, mode)) {
      whole = true;
      break;
    }
    // What one code leaves, the other may mend: only two passes that change nothing end it.
    if (!changed && !last_changed) break;
    last_changed = changed;
  }
  if (mode == 2) std::memcpy(s + 12, header, 4);
  return whole;
}

std::int32_t damaged(const std::uint8_t* s, std::uint32_t mode, cd_damage d, cd_fault* fault) {
  fault->damage = d;
  fault->mode = static_cast<std::uint8_t>(mode);
  std::memcpy(fault->header.data(), s + 12, 4);
  return err_read;
}

constexpr std::uint8_t form2_bit = 0x20;

// Whether a Mode 2 sector that is no whole Form 1 sector is a Form 2 one: its submode says
// so in both copies of the subheader, and its own EDC (over bytes 16 to 2347, at 2348; zero
// where not computed) agrees.
bool is_form2(const std::uint8_t* s) {
  if ((s[18] & form2_bit) == 0 || std::memcmp(s + 16, s + 20, 4) != 0) return false;
  const std::uint32_t edc = get_le32(s + 2348);
  return edc == 0 || crc32_cd_rom_edc(s + 16, 2332) == edc;
}

}  // namespace

std::int32_t cd_sector_check(std::uint8_t* s, std::uint32_t mode, std::int64_t lba,
                             cd_fault* fault) {
  cd_fault ignored;
  if (fault == nullptr) fault = &ignored;
  *fault = {};
  if (s == nullptr || (mode != 1 && mode != 2)) return err_argument;
  if (std::memcmp(s, sync_bytes.data(), sync_bytes.size()) != 0) {
    return damaged(s, mode, cd_damage::sync, fault);
  }
  if (mode == 2) {
    if (s[15] != 2) return damaged(s, mode, cd_damage::mode, fault);
    if (lba != cd_any_address && !holds_address(s, lba)) {
      return damaged(s, mode, cd_damage::address, fault);
    }
  }
  std::int32_t found = cd_whole;
  if (!edc_matches(s, mode) && !carries_no_check(s, mode)) {
    // What the sector held, for the reason when it cannot be mended.
    std::uint8_t held[sector_size];
    std::memcpy(held, s, sector_size);
    if (!mend(s, mode)) {
      const cd_damage d = mode == 1 && held[15] != 1    ? cd_damage::mode
                          : mode == 2 && is_form2(held) ? cd_damage::form2
                                                        : cd_damage::unmendable;
      return damaged(held, mode, d, fault);
    }
    found = cd_mended;
  }
  if (mode == 1) {
    if (s[15] != 1) return damaged(s, mode, cd_damage::mode, fault);
    if (lba != cd_any_address && !holds_address(s, lba)) {
      return damaged(s, mode, cd_damage::address, fault);
    }
  } else if (s[18] & form2_bit) {
    return damaged(s, mode, cd_damage::form2, fault);
  }
  return found;
}

std::int32_t cd_user_bytes(const std::uint8_t* stored, std::uint32_t data_at, std::uint32_t lba,
                           bool addressed, std::uint8_t* out, std::string* why) {
  if (stored == nullptr || out == nullptr) return err_argument;
  const std::int64_t address = addressed ? std::int64_t{lba} : cd_any_address;
  std::uint32_t mode = 0;
  const std::uint8_t* whole = nullptr;  // the user bytes, where the stored sector proves whole
  switch (data_at) {
    case 0:
      std::memcpy(out, stored, 2048);
      return cd_whole;
    case 16:
      mode = 1;
      if (std::memcmp(stored, sync_bytes.data(), 12) == 0 && stored[15] == 1 &&
          edc_matches(stored, 1) && (!addressed || holds_address(stored, address))) {
        whole = stored + 16;
      }
      break;
    case 24:
      mode = 2;
      if (std::memcmp(stored, sync_bytes.data(), 12) == 0 && stored[15] == 2 &&
          (stored[18] & form2_bit) == 0 && (!addressed || holds_address(stored, address)) &&
          edc_matches(stored, 2)) {
        whole = stored + 24;
      }
      break;
    case 8:
      mode = 2;
      // No header to test, and the EDC covers the subheader on.
      if ((stored[2] & form2_bit) == 0 &&
          crc32_cd_rom_edc(stored, 2056) == get_le32(stored + 2056)) {
        whole = stored + 8;
      }
      break;
    default:
      return err_argument;
  }
  if (whole != nullptr) {
    std::memcpy(out, whole, 2048);
    return cd_whole;
  }
  // The slow way, in a sector of its own: it may be mended.
  std::uint8_t s[sector_size];
  if (data_at == 8) {
    std::memcpy(s, sync_bytes.data(), 12);
    const std::uint8_t header[4] = {0, 0, 0, 2};
    std::memcpy(s + 12, header, 4);
    std::memcpy(s + 16, stored, sector_size - 16);
  } else {
    std::memcpy(s, stored, sector_size);
  }
  cd_fault fault;
  const std::int32_t r = cd_sector_check(s, mode, data_at == 8 ? cd_any_address : address, &fault);
  if (r < 0) {
    if (why != nullptr) *why = cd_fault_text(fault, lba);
    return r;
  }
  std::memcpy(out, s + (mode == 1 ? 16 : 24), 2048);
  return r;
}

std::string cd_fault_text(const cd_fault& fault, std::uint32_t lba) {
  const std::string sector = "sector " + std::to_string(lba);
  const std::uint8_t* h = fault.header.data();
  switch (fault.damage) {
    case cd_damage::sync:
      return sector + " is damaged: it does not begin with a sector's sync bytes";
    case cd_damage::mode:
      return sector + " is damaged: it says mode " + std::to_string(h[3]) + ", not mode " +
             std::to_string(fault.mode);
    case cd_damage::form2:
      return sector + " is a Form 2 sector (sound or video), not data of a file";
    case cd_damage::address: {
      const auto digits = [](std::uint8_t b) { return (b >> 4) < 10 && (b & 15) < 10; };
      const auto value = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 15); };
      if (digits(h[0]) && digits(h[1]) && digits(h[2]) && value(h[1]) < 60 && value(h[2]) < 75) {
        const long held = (value(h[0]) * 60L + value(h[1])) * 75 + value(h[2]) - 150;
        if (held >= 0) {
          return sector + " holds the address of sector " + std::to_string(held) +
                 ": the image is cut or shifted?";
        }
      }
      char msf[16];
      std::snprintf(msf, sizeof msf, "%02X:%02X:%02X", h[0], h[1], h[2]);
      return sector + " holds no data sector's address (" + msf + "): the image is damaged?";
    }
    case cd_damage::unmendable:
    case cd_damage::none:
      break;
  }
  return sector + " is damaged: its error correction cannot mend it";
}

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
