#include "disc/cd_sector.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using sector = std::vector<std::uint8_t>;

constexpr std::size_t sector_size = 2352;
constexpr std::size_t sync_end = 12, header_end = 16, p_at = 0x81C, q_at = 0x8C8;

// Sectors written and checked by an encoder from outside the project (see the README beside
// them), so that a rebuild that merely agrees with itself cannot pass.
struct raw_file {
  const char* name;
  std::uint8_t mode;    // byte 15 of every sector
  std::size_t edc_at;   // where the 4 EDC bytes are
  bool header_counted;  // whether P and Q cover the header
};

constexpr raw_file raw_files[] = {
    // Mode 1: the EDC, then 8 zero bytes up to the P parity.
    {"mode1.bin", 1, 2064, true},
    // Mode 2 Form 1: the subheader twice, then the EDC right before the P parity.
    {"mode2-form1.bin", 2, 2072, false},
};

std::vector<sector> sectors_of(const raw_file& f) {
  const std::vector<std::uint8_t> all =
      read_file(std::filesystem::path(QF_SOURCE_DIR) / "tests/data/raw-sectors" / f.name);
  std::vector<sector> v;
  // Each sector in a buffer of its own size, so that the sanitizers see any step past it.
  for (std::size_t at = 0; at + sector_size <= all.size(); at += sector_size)
    v.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                   all.begin() + static_cast<std::ptrdiff_t>(at + sector_size));
  EXPECT_EQ(all.size(), 100 * sector_size) << f.name;
  EXPECT_EQ(v.size(), 100u) << f.name;
  for (const sector& s : v) EXPECT_EQ(s[15], f.mode) << f.name;
  return v;
}

// The first byte in [from, to) where a and b differ, as text, or "" when none does.
std::string difference(const sector& a, const sector& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + " is " + std::to_string(a[i]) + ", not " +
             std::to_string(b[i]);
  }
  return "";
}

// What the rebuild writes, filled with junk.
void wipe(sector& s, std::uint8_t fill) {
  for (std::size_t i = 0; i < sync_end; ++i) s[i] = fill;
  for (std::size_t i = p_at; i < sector_size; ++i) s[i] = fill;
}

TEST(cd_sector_rebuild_test, gives_back_every_sector_an_outside_encoder_wrote) {
  // Every byte of the sector in one of these, so that together they check it whole.
  struct region {
    const char* name;
    std::size_t from, to;
  };
  for (const raw_file& f : raw_files) {
    const region regions[] = {
        {"sync", 0, sync_end},
        {"header", sync_end, header_end},
        {"subheader and user data", header_end, f.edc_at},
        {"EDC", f.edc_at, f.edc_at + 4},
        {"bytes between the EDC and the P parity", f.edc_at + 4, p_at},
        {"P parity", p_at, q_at},
        {"Q parity", q_at, sector_size},
    };
    const std::vector<sector> originals = sectors_of(f);
    // The rebuild must not lean on what was there before.
    for (const std::uint8_t fill : {0x00, 0xA5, 0xFF}) {
      for (std::size_t n = 0; n < originals.size(); ++n) {
        SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n) + " wiped with " +
                     std::to_string(fill));
        sector s = originals[n];
        wipe(s, fill);
        cd_sector_rebuild(s.data());
        for (const region& r : regions)
          EXPECT_EQ(difference(s, originals[n], r.from, r.to), "") << r.name;
        EXPECT_TRUE(s == originals[n]);
      }
    }
  }
}

TEST(cd_sector_rebuild_test, leaves_the_header_the_data_and_the_edc_as_they_are) {
  // Wrong values where the rebuild only reads: a header of another address, a wrong EDC and,
  // in Mode 1, no longer zero bytes after it. They must come out as they went in.
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (std::size_t n = 0; n < originals.size(); ++n) {
      SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n));
      sector s = originals[n];
      for (std::size_t i = sync_end; i < header_end - 1; ++i) s[i] ^= 0x5A;
      for (std::size_t i = f.edc_at; i < p_at; ++i) s[i] = static_cast<std::uint8_t>(~s[i]);
      const sector altered = s;
      wipe(s, 0xA5);
      cd_sector_rebuild(s.data());
      EXPECT_EQ(difference(s, altered, sync_end, p_at), "");
      EXPECT_EQ(difference(s, originals[n], 0, sync_end), "") << "sync";
    }
  }
}

TEST(cd_sector_rebuild_test, takes_the_header_as_zero_in_mode_2_only) {
  // Another address in the header: Mode 2 parity, reckoned without it, stays the outside
  // encoder's; Mode 1 parity covers it and must change. The header itself stays the new one.
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (std::size_t n = 0; n < originals.size(); ++n) {
      SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n));
      sector s = originals[n];
      for (std::size_t i = sync_end; i < header_end - 1; ++i) s[i] ^= 0x5A;
      const sector readdressed = s;
      wipe(s, 0xA5);
      cd_sector_rebuild(s.data());
      EXPECT_EQ(difference(s, readdressed, 0, p_at), "") << "before the parity";
      const bool parity_kept = difference(s, originals[n], p_at, sector_size).empty();
      EXPECT_EQ(parity_kept, !f.header_counted) << difference(s, originals[n], p_at, sector_size);
    }
  }
}

}  // namespace
