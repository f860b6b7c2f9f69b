// A raw image's sectors as layout_sectors reads them: checked and mended in runs, read again
// when they fail their checks, a read error that says why when they cannot be mended.
#include "disc/sectors.h"

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "iso_builder.h"

namespace {

constexpr std::uint32_t sectors = 100;

struct raw_case {
  const char* what;
  raw_form form;
  sector_layout layout;
  bool has_header;  // sync and header are stored, so that an address can be tested
};

constexpr raw_case raw_cases[] = {
    {"raw Mode 1", raw_form::mode1_2352, {2352, 16}, true},
    {"raw Mode 2 Form 1", raw_form::mode2_2352, {2352, 24}, true},
    {"Mode 2 without sync and header", raw_form::mode2_2336, {2336, 8}, false},
    {"raw Mode 1 with subchannel", raw_form::mode1_2448, {2448, 16}, true},
};

const bytes& cooked() {
  static const bytes b = numbered(std::size_t{sectors} * 2048, 9);
  return b;
}

// The bytes of sector n of the cooked image.
bytes user(std::uint32_t n, std::uint32_t count = 1) {
  return {cooked().begin() + std::ptrdiff_t{n} * 2048,
          cooked().begin() + std::ptrdiff_t{n + count} * 2048};
}

// A raw image in memory that counts its reads, fails the ones asked to, and serves sector
// bad damaged beyond mending for its first bad_reads reads.
class test_image final : public byte_source {
 public:
  test_image(bytes image, std::uint32_t sector_size)
      : image_(std::move(image)), size_(sector_size) {}

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    ++reads;
    if (reads == fail_at) return -601;
    if (offset >= image_.size()) return 0;
    const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, image_.size() - offset));
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), got, buf);
    // 300 bytes from byte 100 of the bad sector: no code mends that many in a row.
    const std::uint64_t from = std::uint64_t{bad} * size_ + 100;
    if (bad_reads > 0 && offset <= from && from + 300 <= offset + got) {
      --bad_reads;
      ++bad_served;
      for (std::uint64_t i = from; i < from + 300; ++i) buf[i - offset] ^= 0x5A;
    }
    return static_cast<std::int32_t>(got);
  }
  std::string fault() const override { return "the test image failed"; }

  std::uint32_t reads = 0;
  std::uint32_t fail_at = 0;  // the read that fails, counting from 1; 0 for none
  std::uint32_t bad = 0;
  std::uint32_t bad_reads = 0;
  std::uint32_t bad_served = 0;

 private:
  bytes image_;
  std::uint32_t size_;
};

struct opened {
  test_image* image;  // owned by the sectors
  sectors_ptr sectors;
};

opened open(const raw_case& c, bytes raw, sector_check check) {
  auto image = std::make_unique<test_image>(std::move(raw), c.layout.size);
  test_image* p = image.get();
  return {p, layout_sectors(std::move(image), 0, c.layout, check)};
}

// Reads count sectors from lba; the bytes read, or none and the status in *status.
bytes read(sector_source& s, std::uint32_t lba, std::uint32_t count, std::int32_t* status) {
  bytes out(std::size_t{count} * 2048, 0xA5);
  *status = s.read(lba, count, out.data());
  out.resize(*status < 0 ? 0 : static_cast<std::size_t>(*status));
  return out;
}

TEST(layout_sectors_test, reads_every_raw_layout_in_runs_of_any_length) {
  // Reads inside one run, across runs, of exactly a run, and past the disc's end.
  const std::pair<std::uint32_t, std::uint32_t> reads[] = {
      {0, 1}, {5, 31}, {0, 32}, {10, 33}, {0, 100}, {99, 1}, {90, 20}, {100, 3}, {40, 64}};
  for (const raw_case& c : raw_cases) {
    for (const sector_check check :
         {sector_check::addressed, sector_check::any_address, sector_check::unchecked}) {
      SCOPED_TRACE(testing::Message() << c.what << ", check " << static_cast<int>(check));
      const opened o = open(c, raw_image(cooked(), c.form), check);
      for (const auto& [lba, count] : reads) {
        SCOPED_TRACE(testing::Message() << count << " from " << lba);
        std::int32_t r = 0;
        const bytes got = read(*o.sectors, lba, count, &r);
        const std::uint32_t there = lba >= sectors ? 0 : std::min(count, sectors - lba);
        ASSERT_EQ(r, static_cast<std::int32_t>(there * 2048));
        EXPECT_TRUE(got == user(std::min(lba, sectors), there));
      }
    }
  }
}

TEST(layout_sectors_test, a_run_of_sectors_is_one_read_of_the_image) {
  for (const raw_case& c : raw_cases) {
    SCOPED_TRACE(c.what);
    const opened o = open(c, raw_image(cooked(), c.form), sector_check::addressed);
    std::int32_t r = 0;
    read(*o.sectors, 0, 100, &r);
    EXPECT_EQ(r, 100 * 2048);
    EXPECT_EQ(o.image->reads, (100 + sector_run - 1) / sector_run);
  }
}

TEST(layout_sectors_test, mendable_damage_reads_as_the_whole_disc) {
  for (const raw_case& c : raw_cases) {
    SCOPED_TRACE(c.what);
    bytes raw = raw_image(cooked(), c.form);
    // A wrong byte in the data of sectors 5 and 40 (in two runs), a column of P in sector 41.
    const std::uint32_t at = c.layout.data_at;
    raw[5 * c.layout.size + at + 7] ^= 0x10;
    raw[40 * c.layout.size + at + 2000] ^= 0xFF;
    const std::uint32_t column = 41 * c.layout.size + 12 + 30 - (c.has_header ? 0 : 16);
    for (std::uint32_t row = 0; row < 26; ++row) raw[column + 86 * row] ^= 0x33;
    for (const sector_check check : {sector_check::addressed, sector_check::any_address}) {
      const opened o = open(c, raw, check);
      std::int32_t r = 0;
      EXPECT_TRUE(read(*o.sectors, 0, 100, &r) == cooked());
      EXPECT_EQ(r, 100 * 2048);
    }
    // Unchecked, the damage shows: it is the check that mends.
    const opened o = open(c, raw, sector_check::unchecked);
    std::int32_t r = 0;
    const bytes got = read(*o.sectors, 0, 100, &r);
    EXPECT_EQ(r, 100 * 2048);
    EXPECT_FALSE(got == cooked());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5 * 2048, cooked().begin()));
  }
}

TEST(layout_sectors_test, an_unmendable_sector_is_a_read_error_that_says_which) {
  for (const raw_case& c : raw_cases) {
    SCOPED_TRACE(c.what);
    opened o = open(c, raw_image(cooked(), c.form), sector_check::addressed);
    o.image->bad = 37;
    o.image->bad_reads = 1000;
    std::int32_t r = 0;
    read(*o.sectors, 30, 20, &r);
    EXPECT_EQ(r, -601);
    EXPECT_EQ(o.sectors->fault(), "sector 37 is damaged: its error correction cannot mend it");
    // The sectors around it read.
    EXPECT_TRUE(read(*o.sectors, 30, 7, &r) == user(30, 7));
    EXPECT_TRUE(read(*o.sectors, 38, 5, &r) == user(38, 5));
    // A read of the image that fails says its own reason, not the sector's of before.
    read(*o.sectors, 37, 1, &r);
    EXPECT_EQ(r, -601);
    o.image->fail_at = o.image->reads + 1;
    read(*o.sectors, 0, 1, &r);
    EXPECT_EQ(r, -601);
    EXPECT_EQ(o.sectors->fault(), "the test image failed");
  }
}

// A sector that fails its checks is read again, as a drive would, sector_check_tries times
// in all; what reads whole on a later try costs nothing.
TEST(layout_sectors_test, a_damaged_sector_is_read_again_before_it_is_a_read_error) {
  for (const raw_case& c : raw_cases) {
    for (std::uint32_t bad_reads = 1; bad_reads <= sector_check_tries; ++bad_reads) {
      SCOPED_TRACE(testing::Message() << c.what << ", damaged " << bad_reads << " times");
      opened o = open(c, raw_image(cooked(), c.form), sector_check::any_address);
      o.image->bad = 12;
      o.image->bad_reads = bad_reads;
      std::int32_t r = 0;
      const bytes got = read(*o.sectors, 10, 5, &r);
      if (bad_reads < sector_check_tries) {
        EXPECT_TRUE(got == user(10, 5));
        EXPECT_EQ(o.image->bad_served, bad_reads);
      } else {
        EXPECT_EQ(r, -601);
        EXPECT_EQ(o.sectors->fault(), "sector 12 is damaged: its error correction cannot mend it");
      }
      // The run, then each try again of the one sector.
      EXPECT_EQ(o.image->reads, std::min(bad_reads, sector_check_tries - 1) + 1);
    }
  }
  // A read of the image that fails on a try again is a read error of the image.
  opened o = open(raw_cases[0], raw_image(cooked(), raw_cases[0].form), sector_check::addressed);
  o.image->bad = 3;
  o.image->bad_reads = 1;
  o.image->fail_at = 2;
  std::int32_t r = 0;
  read(*o.sectors, 3, 1, &r);
  EXPECT_EQ(r, -601);
  EXPECT_EQ(o.sectors->fault(), "the test image failed");
}

TEST(layout_sectors_test, an_address_that_is_not_the_sectors_own_is_a_read_error_where_tested) {
  for (const raw_case& c : raw_cases) {
    if (!c.has_header) continue;
    SCOPED_TRACE(c.what);
    // Sector 20 lost: from there on each sector holds the next one's address.
    bytes raw = raw_image(cooked(), c.form);
    raw.erase(raw.begin() + std::ptrdiff_t{20} * c.layout.size,
              raw.begin() + std::ptrdiff_t{21} * c.layout.size);
    std::int32_t r = 0;
    const opened addressed = open(c, raw, sector_check::addressed);
    EXPECT_TRUE(read(*addressed.sectors, 0, 20, &r) == user(0, 20));
    read(*addressed.sectors, 10, 20, &r);
    EXPECT_EQ(r, -601);
    EXPECT_EQ(addressed.sectors->fault(),
              "sector 20 holds the address of sector 21: the image is cut or shifted?");
    const opened any = open(c, raw, sector_check::any_address);
    EXPECT_TRUE(read(*any.sectors, 20, 5, &r) == user(21, 5));
  }
}

TEST(layout_sectors_test, a_wrong_sync_or_mode_is_a_read_error_that_says_so) {
  bytes raw = raw_image(cooked(), raw_form::mode1_2352);
  std::fill_n(raw.begin() + 50 * 2352, 12, 0);
  std::int32_t r = 0;
  const opened m1 = open(raw_cases[0], raw, sector_check::addressed);
  read(*m1.sectors, 50, 1, &r);
  EXPECT_EQ(r, -601);
  EXPECT_EQ(m1.sectors->fault(),
            "sector 50 is damaged: it does not begin with a sector's sync bytes");
  // Mode 1 sectors where Mode 2 ones belong.
  const opened m2 = open(raw_cases[1], raw, sector_check::addressed);
  read(*m2.sectors, 3, 1, &r);
  EXPECT_EQ(r, -601);
  EXPECT_EQ(m2.sectors->fault(), "sector 3 is damaged: it says mode 1, not mode 2");
}

// A raw sector cut short by the image's end cannot be checked: the disc ends before it.
// Subchannel bytes are not checked, and may be missing.
TEST(layout_sectors_test, a_raw_sector_cut_short_ends_the_disc) {
  for (const raw_case& c : raw_cases) {
    SCOPED_TRACE(c.what);
    const bytes raw = raw_image(cooked(), c.form);
    const std::uint32_t checked = c.layout.size == 2336 ? 2336 : 2352;
    struct cut {
      std::uint32_t in_sector;  // bytes of sector 10 left
      std::uint32_t sectors;    // sectors from 8 that read
    };
    for (const cut k : {cut{0, 2}, cut{1, 2}, cut{checked - 1, 2}, cut{checked, 3}}) {
      SCOPED_TRACE(k.in_sector);
      const bytes short_raw(raw.begin(),
                            raw.begin() + std::ptrdiff_t{10} * c.layout.size + k.in_sector);
      const opened o = open(c, short_raw, sector_check::addressed);
      std::int32_t r = 0;
      const bytes got = read(*o.sectors, 8, 5, &r);
      EXPECT_EQ(r, static_cast<std::int32_t>(k.sectors * 2048));
      EXPECT_TRUE(got == user(8, k.sectors));
    }
  }
}

// Sector 16 tells the layout; a damaged one that mends still does.
TEST(layout_sectors_test, the_layout_is_found_from_a_mended_volume_descriptor) {
  const bytes iso = iso_build({{"FIL_GRP.VDD", numbered(5000)}});
  for (const raw_case& c : raw_cases) {
    SCOPED_TRACE(c.what);
    bytes raw = raw_image(iso, c.form);
    // "CD001" at byte 1 of sector 16's data: one wrong byte, then many.
    const std::size_t magic = std::size_t{16} * c.layout.size + c.layout.data_at + 2;
    raw[magic] ^= 0x20;
    sector_layout found{};
    const auto image = memory_source(raw);
    ASSERT_EQ(sector_layout_of(*image, 0, std::nullopt, &found), 0);
    EXPECT_EQ(found.size, c.layout.size);
    EXPECT_EQ(found.data_at, c.layout.data_at);
    for (std::size_t i = 0; i < 400; ++i) raw[magic + i] ^= 0x55;
    const auto damaged = memory_source(raw);
    EXPECT_EQ(sector_layout_of(*damaged, 0, std::nullopt, &found), -201);
  }
}

}  // namespace
