#include "disc/cd_sector.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crc.h"
#include "harness.h"
#include "iso_builder.h"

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

// The checker and mender: against the outside sectors, damaged in known ways.

constexpr std::uint32_t mode_of(const raw_file& f) {
  return f.mode;
}

// Where the user data of a sector of f begins.
constexpr std::size_t data_at(const raw_file& f) {
  return f.mode == 1 ? 16 : 24;
}

// What each byte of a sector is covered by, and so what a wrong one there must come to.
enum class cover { sync, header, edc, ecc_only };

cover covered(const raw_file& f, std::size_t at) {
  if (at < sync_end) return cover::sync;
  // Mode 2 takes the header as zero: neither code covers it.
  if (at < header_end && f.mode == 2) return cover::header;
  if (at < f.edc_at + 4) return cover::edc;  // the EDC covers itself, as its check does
  return cover::ecc_only;
}

struct checked {
  std::int32_t status;
  cd_fault fault;
};

checked check(sector& s, const raw_file& f, std::int64_t lba = cd_any_address) {
  checked c{};
  c.status = cd_sector_check(s.data(), mode_of(f), lba, &c.fault);
  return c;
}

// The bytes an outside sector begins with at its address: sector n is logical sector n.
TEST(cd_sector_check_test, every_outside_sector_is_whole_at_its_own_address) {
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (std::size_t n = 0; n < originals.size(); ++n) {
      SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n));
      sector s = originals[n];
      EXPECT_EQ(check(s, f).status, cd_whole);
      EXPECT_EQ(check(s, f, static_cast<std::int64_t>(n)).status, cd_whole);
      EXPECT_TRUE(s == originals[n]) << "a whole sector is left as it is";
      const checked elsewhere = check(s, f, static_cast<std::int64_t>(n + 1));
      EXPECT_EQ(elsewhere.status, -601);
      EXPECT_EQ(elsewhere.fault.damage, cd_damage::address);
      EXPECT_EQ(cd_fault_text(elsewhere.fault, static_cast<std::uint32_t>(n + 1)),
                "sector " + std::to_string(n + 1) + " holds the address of sector " +
                    std::to_string(n) + ": the image is cut or shifted?");
    }
  }
}

// The wrong value a damaged byte at position at takes: never the right one.
std::uint8_t flip(std::size_t at, unsigned seed) {
  return static_cast<std::uint8_t>(1 + (at * 37 + seed * 101) % 255);
}

// One wrong byte at every position, each position in some sector: what EDC, P and Q cover
// mends back to the original; what only P and Q cover leaves the data whole; the sync and a
// Mode 2 header, which no code covers, are damage where they are tested.
TEST(cd_sector_check_test, one_wrong_byte_anywhere_mends_or_leaves_the_data_whole) {
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    std::vector<std::size_t> hits(sector_size, 0);
    for (std::size_t n = 0; n < originals.size(); ++n) {
      // Every position in sectors 0 and 57, and a hundredth of them in each other one.
      const bool all = n == 0 || n == 57;
      for (std::size_t at = all ? 0 : n; at < sector_size; at += all ? 1 : 100) {
        SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n) + " byte " +
                     std::to_string(at));
        ++hits[at];
        sector s = originals[n];
        s[at] ^= flip(at, static_cast<unsigned>(n));
        const sector damaged = s;
        const auto lba = static_cast<std::int64_t>(n);
        const checked c = check(s, f, lba);
        switch (covered(f, at)) {
          case cover::sync:
            EXPECT_EQ(c.status, -601);
            EXPECT_EQ(c.fault.damage, cd_damage::sync);
            break;
          case cover::header: {
            EXPECT_EQ(c.status, -601);
            EXPECT_EQ(c.fault.damage, at == 15 ? cd_damage::mode : cd_damage::address);
            // Where no address is asked for, only the mode byte counts.
            sector any = damaged;
            const checked a = check(any, f);
            EXPECT_EQ(a.status, at == 15 ? -601 : cd_whole);
            break;
          }
          case cover::edc:
            EXPECT_EQ(c.status, cd_mended);
            EXPECT_EQ(difference(s, originals[n], 0, sector_size), "");
            break;
          case cover::ecc_only:
            EXPECT_EQ(c.status, cd_whole);
            EXPECT_TRUE(s == damaged) << "a whole sector is left as it is";
            EXPECT_EQ(difference(s, originals[n], data_at(f), data_at(f) + 2048), "");
            break;
        }
      }
    }
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 0), 0) << "every position was damaged";
  }
}

// Symbol m of P codeword k (m 24 and 25 its parity), and of Q codeword k (43 and 44), as
// positions in the sector.
std::size_t p_symbol(std::size_t k, std::size_t m) {
  return sync_end + k + 86 * m;
}
std::size_t q_symbol(std::size_t k, std::size_t m) {
  if (m >= 43) return q_at + k + 52 * (m - 43);
  return sync_end + ((k / 2) * 86 + (k % 2) + 88 * m) % 2236;
}

// Damage that one code cannot mend and the other can, and damage that takes both in turns.
TEST(cd_sector_check_test, what_p_cannot_mend_q_does_and_the_other_way_round) {
  struct burst {
    const char* what;
    std::vector<std::size_t> at;
  };
  std::vector<burst> bursts;
  // Columns 0 to 3 begin in the header, which Mode 2's codes take as zero.
  for (const std::size_t k : {4u, 5u, 40u, 85u}) {
    // Three bytes in one column: three wrong symbols are too many for P.
    bursts.push_back({"3 bytes of a P column", {p_symbol(k, 2), p_symbol(k, 11), p_symbol(k, 19)}});
    std::vector<std::size_t> column;
    for (std::size_t m = 0; m < 26; ++m) column.push_back(p_symbol(k, m));
    bursts.push_back({"a whole P column, parity included", column});
  }
  for (const std::size_t k : {6u, 27u, 51u}) {
    bursts.push_back(
        {"3 bytes of a Q diagonal", {q_symbol(k, 0), q_symbol(k, 20), q_symbol(k, 41)}});
    // And a column crossing it: P mends the diagonal's bytes in other columns, then Q the
    // column.
    std::vector<std::size_t> both = {q_symbol(k, 5), q_symbol(k, 30), q_symbol(k, 42)};
    for (std::size_t m = 0; m < 24; ++m) both.push_back(p_symbol(10, m));
    bursts.push_back({"3 bytes of a Q diagonal and a P column", both});
  }
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (const burst& b : bursts) {
      for (const std::size_t n : {0u, 42u, 99u}) {
        SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n) + ": " + b.what);
        sector s = originals[n];
        for (const std::size_t at : b.at) {
          ASSERT_GE(at, header_end);
          s[at] ^= flip(at, 3);
        }
        const checked c = check(s, f, static_cast<std::int64_t>(n));
        EXPECT_EQ(c.status, cd_mended);
        EXPECT_EQ(difference(s, originals[n], 0, sector_size), "");
      }
    }
  }
}

// Random damage of many bytes: a read error, never a sector that differs from the original
// in its data; damage of two bytes in many columns and diagonals alike.
TEST(cd_sector_check_test, heavy_damage_is_a_read_error_never_a_wrong_sector) {
  std::mt19937 random(5);
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    int failed = 0;
    for (std::size_t n = 0; n < originals.size(); ++n) {
      for (const std::size_t count : {60u, 300u, 2000u}) {
        SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n) + ", " +
                     std::to_string(count) + " bytes");
        sector s = originals[n];
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t at = header_end + random() % (sector_size - header_end);
          s[at] = static_cast<std::uint8_t>(random());
        }
        const checked c = check(s, f);
        // Some 60 bytes apart may mend; more never do.
        if (count > 60) {
          EXPECT_EQ(c.status, -601);
        }
        if (c.status < 0) {
          EXPECT_EQ(c.status, -601);
          EXPECT_EQ(c.fault.damage, cd_damage::unmendable);
          failed += count > 60;
        } else {
          EXPECT_EQ(difference(s, originals[n], data_at(f), data_at(f) + 2048), "");
        }
      }
    }
    EXPECT_GE(failed, 200) << "no damage of 300 bytes or more is mendable";
  }
}

// Sectors whose P and Q agree with data that is not what their EDC was made for: nothing to
// mend, or a mend that P and Q find right, and the EDC still says no.
TEST(cd_sector_check_test, a_mend_that_leaves_the_edc_failing_is_a_read_error) {
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (std::size_t n = 0; n < originals.size(); n += 9) {
      for (const int extra : {0, 1, 2}) {
        SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n) + ", " +
                     std::to_string(extra) + " more wrong bytes");
        sector s = originals[n];
        s[data_at(f) + 100] ^= 0x40;  // the data changed after its EDC was made
        cd_sector_rebuild(s.data());  // and the parity made anew over it
        if (extra >= 1) s[data_at(f) + 700] ^= 0x11;
        if (extra >= 2) s[p_at + 5] ^= 0x22;
        const checked c = check(s, f);
        EXPECT_EQ(c.status, -601);
        EXPECT_EQ(c.fault.damage, cd_damage::unmendable);
        EXPECT_EQ(cd_fault_text(c.fault, 1234),
                  "sector 1234 is damaged: its error correction cannot mend it");
      }
    }
  }
}

// A sector written without EDC, P and Q is taken as it is, as a cooked one is; one with
// parity but a zero EDC was made wrongly or damaged.
TEST(cd_sector_check_test, a_sector_without_any_check_is_taken_as_it_is) {
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (std::size_t n = 0; n < originals.size(); n += 11) {
      SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n));
      sector s = originals[n];
      std::fill(s.begin() + static_cast<std::ptrdiff_t>(f.edc_at), s.end(), 0);
      const sector bare = s;
      EXPECT_EQ(check(s, f, static_cast<std::int64_t>(n)).status, cd_whole);
      EXPECT_TRUE(s == bare);
      // Its address and mode are still tested.
      EXPECT_EQ(check(s, f, static_cast<std::int64_t>(n + 3)).fault.damage, cd_damage::address);
      sector parity_only = originals[n];
      std::fill_n(parity_only.begin() + static_cast<std::ptrdiff_t>(f.edc_at), 4, 0);
      cd_sector_rebuild(parity_only.data());
      EXPECT_EQ(check(parity_only, f).status, -601) << "EDC zero, parity not";
    }
  }
}

TEST(cd_sector_check_test, a_wrong_sync_or_mode_is_a_read_error) {
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    const raw_file& other = &f == &raw_files[0] ? raw_files[1] : raw_files[0];
    for (std::size_t n = 0; n < originals.size(); n += 13) {
      SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n));
      struct wrong {
        const char* what;
        sector s;
        std::uint32_t mode;
        cd_damage damage;
      };
      sector zero_sync = originals[n];
      std::fill_n(zero_sync.begin(), sync_end, 0);
      sector shifted(sector_size, 0);
      std::copy(originals[n].begin() + 1, originals[n].end(), shifted.begin());
      sector mode0 = originals[n];
      mode0[15] = 0;
      std::fill(mode0.begin() + header_end, mode0.end(), 0);  // an empty (Mode 0) sector
      const wrong cases[] = {
          {"sync bytes of zeros", zero_sync, mode_of(f), cd_damage::sync},
          {"a sector a byte off", shifted, mode_of(f), cd_damage::sync},
          {"a Mode 0 sector", mode0, mode_of(f), cd_damage::mode},
          {"a sector of the other mode", originals[n], mode_of(other), cd_damage::mode},
      };
      for (const wrong& w : cases) {
        SCOPED_TRACE(w.what);
        sector s = w.s;
        cd_fault fault;
        EXPECT_EQ(cd_sector_check(s.data(), w.mode, cd_any_address, &fault), -601);
        EXPECT_EQ(fault.damage, w.damage);
      }
      // A wrong mode byte: Mode 1's codes cover it, and mend it; nothing covers Mode 2's.
      sector mode3 = originals[n];
      mode3[15] = 3;
      cd_fault fault;
      EXPECT_EQ(cd_sector_check(mode3.data(), mode_of(f), cd_any_address, &fault),
                f.mode == 1 ? cd_mended : -601);
      EXPECT_EQ(fault.damage, f.mode == 1 ? cd_damage::none : cd_damage::mode);
    }
    sector s = originals[0];
    EXPECT_EQ(cd_sector_check(s.data(), 0, cd_any_address, nullptr), -501);
    EXPECT_EQ(cd_sector_check(s.data(), 3, cd_any_address, nullptr), -501);
  }
}

// A Form 2 sector (sound, video) holds 2324 bytes of its own kind: never a file's 2048.
TEST(cd_sector_check_test, a_form_2_sector_is_no_data) {
  const std::vector<sector> originals = sectors_of(raw_files[1]);
  for (const bool with_edc : {true, false}) {
    SCOPED_TRACE(with_edc ? "with its EDC" : "without");
    // Sector 16, the volume descriptor, holds data (the first 16 are zeros).
    sector s = originals[16];
    s[18] = s[22] = 0x64;  // Form 2, real time, audio
    std::fill(s.begin() + 2072, s.end(), 0);
    if (with_edc) put_le32(s.data() + 2348, crc32_cd_rom_edc(s.data() + 16, 2332));
    cd_fault fault;
    EXPECT_EQ(cd_sector_check(s.data(), 2, 16, &fault), -601);
    EXPECT_EQ(fault.damage, cd_damage::form2);
    EXPECT_EQ(cd_fault_text(fault, 16),
              "sector 16 is a Form 2 sector (sound or video), not data of a file");
  }
}

// What a reader gets of a stored sector in each form: the user bytes, mended where needed,
// the stored bytes never written.
TEST(cd_sector_check_test, user_bytes_of_every_stored_form) {
  for (const raw_file& f : raw_files) {
    const std::vector<sector> originals = sectors_of(f);
    for (std::size_t n = 0; n < originals.size(); n += 7) {
      SCOPED_TRACE(std::string(f.name) + " sector " + std::to_string(n));
      const auto lba = static_cast<std::uint32_t>(n);
      const bytes want(originals[n].begin() + static_cast<std::ptrdiff_t>(data_at(f)),
                       originals[n].begin() + static_cast<std::ptrdiff_t>(data_at(f) + 2048));
      struct form {
        const char* what;
        std::size_t from;  // where the stored sector begins in the 2352
        std::uint32_t data_at;
        bool addressed;
      };
      std::vector<form> forms = {
          {"2352", 0, static_cast<std::uint32_t>(data_at(f)), true},
          {"2352, any address", 0, static_cast<std::uint32_t>(data_at(f)), false}};
      if (f.mode == 2) forms.push_back({"2336", 16, 8, false});
      for (const form& fm : forms) {
        SCOPED_TRACE(fm.what);
        for (const std::size_t wrong_at : {std::size_t{0}, data_at(f) + 5, f.edc_at + 1}) {
          SCOPED_TRACE(wrong_at);
          // The stored sector in a buffer of its own size: nothing past it is read.
          sector stored(originals[n].begin() + static_cast<std::ptrdiff_t>(fm.from),
                        originals[n].end());
          if (wrong_at != 0) stored[wrong_at - fm.from] ^= 0x81;
          const sector before = stored;
          bytes out(2048, 0xA5);
          std::string why = "untouched";
          EXPECT_EQ(cd_user_bytes(stored.data(), fm.data_at, lba, fm.addressed, out.data(), &why),
                    wrong_at == 0 ? cd_whole : cd_mended);
          EXPECT_TRUE(out == want);
          EXPECT_TRUE(stored == before);
          EXPECT_EQ(why, "untouched");
        }
        // Damage beyond mending; and an address only where it is tested.
        sector stored(originals[n].begin() + static_cast<std::ptrdiff_t>(fm.from),
                      originals[n].end());
        for (std::size_t i = 100; i < 400; ++i) stored[i] ^= 0x5A;
        bytes out(2048);
        std::string why;
        EXPECT_EQ(cd_user_bytes(stored.data(), fm.data_at, lba, fm.addressed, out.data(), &why),
                  -601);
        EXPECT_EQ(why, "sector " + std::to_string(n) +
                           " is damaged: its error correction cannot mend it");
        if (fm.from == 0) {
          sector moved = originals[n];
          EXPECT_EQ(
              cd_user_bytes(moved.data(), fm.data_at, lba + 1, fm.addressed, out.data(), &why),
              fm.addressed ? -601 : cd_whole);
        }
      }
    }
  }
  // A cooked sector is taken as it is; no other form is known.
  const bytes cooked = numbered(2048);
  bytes out(2048);
  EXPECT_EQ(cd_user_bytes(cooked.data(), 0, 5, true, out.data(), nullptr), cd_whole);
  EXPECT_TRUE(out == cooked);
  EXPECT_EQ(cd_user_bytes(cooked.data(), 12, 5, true, out.data(), nullptr), -501);
}

TEST(cd_sector_check_test, each_fault_has_its_own_text) {
  struct text_case {
    cd_fault fault;
    const char* text;
  };
  const text_case cases[] = {
      {{cd_damage::sync, 2, {0, 2, 0, 2}},
       "sector 1234 is damaged: it does not begin with a sector's sync bytes"},
      {{cd_damage::mode, 2, {0, 2, 0, 1}}, "sector 1234 is damaged: it says mode 1, not mode 2"},
      {{cd_damage::form2, 2, {0, 2, 0, 2}},
       "sector 1234 is a Form 2 sector (sound or video), not data of a file"},
      // 00:19:25 is sector 19 * 75 + 25 - 150 = 1300.
      {{cd_damage::address, 1, {0x00, 0x19, 0x25, 1}},
       "sector 1234 holds the address of sector 1300: the image is cut or shifted?"},
      {{cd_damage::address, 1, {0x00, 0x1A, 0x25, 1}},
       "sector 1234 holds no data sector's address (00:1A:25): the image is damaged?"},
      {{cd_damage::address, 2, {0x00, 0x01, 0x74, 2}},
       "sector 1234 holds no data sector's address (00:01:74): the image is damaged?"},
      {{cd_damage::unmendable, 1, {0, 0x18, 0x34, 1}},
       "sector 1234 is damaged: its error correction cannot mend it"},
  };
  for (const text_case& c : cases) EXPECT_EQ(cd_fault_text(c.fault, 1234), c.text);
}

// The fixture's raw images are whole, as an outside encoder's sectors are, in every form.
TEST(cd_sector_check_test, the_fixture_writes_whole_sectors) {
  bytes cooked = numbered(2048 * 40, 3);
  for (const auto& [form, size, at] :
       {std::tuple{raw_form::mode1_2352, 2352u, 16u}, std::tuple{raw_form::mode2_2352, 2352u, 24u},
        std::tuple{raw_form::mode2_2336, 2336u, 8u},
        std::tuple{raw_form::mode1_2448, 2448u, 16u}}) {
    const bytes raw = raw_image(cooked, form);
    ASSERT_EQ(raw.size(), 40 * size);
    for (std::uint32_t n = 0; n < 40; ++n) {
      SCOPED_TRACE(testing::Message() << size << "/" << at << " sector " << n);
      bytes out(2048);
      EXPECT_EQ(cd_user_bytes(raw.data() + n * size, at, n, true, out.data(), nullptr), cd_whole);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), cooked.begin() + n * 2048));
    }
  }
}

}  // namespace
