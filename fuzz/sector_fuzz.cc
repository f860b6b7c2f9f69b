// The raw sector checker and mender on fuzzed sectors. The first byte picks the stored form
// (raw Mode 1, raw Mode 2 Form 1, Mode 2 without sync and header) and whether the address
// is tested, the next three the sector's number; the rest is the stored sector, cut or
// padded with zeros to its size, in a buffer of exactly that size so that the sanitizers
// see any step outside it. Whatever the bytes, a sector reported whole or mended has a
// matching EDC (or carries no check at all), its sync, mode, address and form are right, a
// whole one gives its user bytes unchanged, and both ways in (cd_user_bytes and
// cd_sector_check) agree. Every way of computing the EDC the processor has gives the tables'
// CRC over the input, from each of its first 16 bytes (every alignment of a block load),
// from a CRC before it that the input's first bytes give.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/crc_edc.h"
#include "disc/cd_sector.h"

namespace {

constexpr std::uint8_t sync_bytes[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct form {
  std::uint32_t data_at;
  std::uint32_t size;  // stored
  std::uint32_t mode;
};

constexpr form forms[] = {{16, 2352, 1}, {24, 2352, 2}, {8, 2336, 2}};

void check(bool ok) {
  if (!ok) std::abort();
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// What a sector the checker let through must be, tested from its bytes alone.
void expect_proven(const std::uint8_t* s, const form& f, std::int64_t lba) {
  check(std::memcmp(s, sync_bytes, 12) == 0);
  check(s[15] == f.mode);
  const std::size_t from = f.mode == 1 ? 0 : 16, at = f.mode == 1 ? 2064 : 2072;
  const bool no_check = all_zero(s + at, 4) && all_zero(s + 2076, 2352 - 2076);
  check(no_check || crc32_cd_rom_edc(s + from, at - from) == get_le32(s + at));
  if (f.mode == 2) check((s[18] & 0x20) == 0);
  if (lba >= 0) {
    const std::int64_t a = lba + 150;
    const auto bcd = [](std::int64_t v) {
      return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
    };
    check(s[12] == bcd(a / 4500) && s[13] == bcd(a / 75 % 60) && s[14] == bcd(a % 75));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t edc_before = get_le32(data);
  for (const edc_way way : {edc_way::clmul, edc_way::clmul256}) {
    if (!edc_way_available(way)) continue;
    for (std::size_t k = 0; k < 16 && k <= size; ++k) {
      check(edc_by(way, data + k, size - k, edc_before) ==
            edc_by(edc_way::tables, data + k, size - k, edc_before));
    }
  }
  const form& f = forms[(data[0] & 3) % 3];
  const bool addressed = (data[0] & 4) != 0 && f.data_at != 8;
  const std::uint32_t lba = data[1] | std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]} << 16;
  std::vector<std::uint8_t> stored(f.size, 0);
  std::memcpy(stored.data(), data + 4, size - 4 < f.size ? size - 4 : f.size);
  const std::vector<std::uint8_t> before = stored;

  std::vector<std::uint8_t> out(2048, 0xA5);
  std::string why;
  const std::int32_t r = cd_user_bytes(stored.data(), f.data_at, lba, addressed, out.data(), &why);
  check(stored == before);  // the stored sector is only read
  check(r == cd_whole || r == cd_mended || r == -601);
  check((r == -601) == !why.empty());

  // The same sector through the checker itself, as a whole 2352-byte sector.
  std::vector<std::uint8_t> s(2352);
  if (f.size == 2336) {
    std::memcpy(s.data(), sync_bytes, 12);
    s[15] = 2;
    std::memcpy(s.data() + 16, stored.data(), 2336);
  } else {
    std::memcpy(s.data(), stored.data(), 2352);
  }
  const std::vector<std::uint8_t> unchecked = s;
  const std::int64_t address = addressed ? std::int64_t{lba} : cd_any_address;
  cd_fault fault;
  const std::int32_t c = cd_sector_check(s.data(), f.mode, address, &fault);
  check(c == r);
  check((c < 0) == (fault.damage != cd_damage::none));
  if (c < 0) {
    check(cd_fault_text(fault, lba) == why);
    return 0;
  }
  expect_proven(s.data(), f, address);
  const std::size_t user = f.mode == 1 ? 16 : 24;
  check(std::memcmp(out.data(), s.data() + user, 2048) == 0);
  if (c == cd_whole) {
    check(s == unchecked);
    check(std::memcmp(out.data(), stored.data() + f.data_at, 2048) == 0);
  }
  return 0;
}
