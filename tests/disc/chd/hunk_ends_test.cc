// The ends of hunks kept for a later read: every read gives the bytes the disc gives, a read
// that comes for kept sectors reads no hunk again, no read touches a hunk the plain disc
// would not, a sector that fails outside a read does not fail it, no more sectors are kept
// than the bound, and the part of a hunk read before a read says how far the read goes.
#include "disc/chd/hunk_ends.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/errormes.h"

namespace {

std::uint8_t byte_of(std::uint64_t sector, std::uint32_t i) {
  return static_cast<std::uint8_t>(sector * 7 + i * 13 + (sector >> 8));
}

// A disc of `sectors` sectors in hunks of `hunk` sectors, sector 0 being sector `phase` of
// hunk 0, which notes every hunk its reads touch; sector `bad` fails.
class hunked_disc final : public sector_source {
 public:
  hunked_disc(std::uint32_t sectors, std::uint32_t hunk, std::uint32_t phase,
              std::vector<std::uint32_t>* touched, std::uint64_t bad = UINT64_MAX)
      : sectors_(sectors), hunk_(hunk), phase_(phase), touched_(touched), bad_(bad) {}

  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    std::uint32_t done = 0;
    for (std::uint64_t s = lba; s < std::uint64_t{lba} + count && s < sectors_; ++s) {
      if (s == bad_) return err_read;
      const auto h = static_cast<std::uint32_t>((s + phase_) / hunk_);
      if (touched_->empty() || touched_->back() != h) touched_->push_back(h);
      for (std::uint32_t i = 0; i < sector_user_size; ++i) out[done + i] = byte_of(s, i);
      done += sector_user_size;
    }
    return static_cast<std::int32_t>(done);
  }
  std::int32_t read_first_part(std::uint32_t lba, std::uint32_t count, std::uint8_t* out,
                               std::uint64_t until) override {
    parts.push_back({lba, count, until});
    return read(lba, count, out);
  }
  std::string fault() const override { return "the fake disc's own"; }

  struct part {
    std::uint64_t lba, count, until;
    bool operator==(const part&) const = default;
  };
  std::vector<part> parts;  // the reads that said how far they go on

 private:
  std::uint32_t sectors_, hunk_, phase_;
  std::vector<std::uint32_t>* touched_;
  std::uint64_t bad_;
};

bool holds(const std::vector<std::uint8_t>& got, std::uint64_t lba, std::uint32_t sectors) {
  for (std::uint32_t k = 0; k < sectors; ++k) {
    for (std::uint32_t i = 0; i < sector_user_size; ++i) {
      if (got[std::size_t{k} * sector_user_size + i] != byte_of(lba + k, i)) return false;
    }
  }
  return true;
}

struct read_at {
  std::uint32_t lba, count;
};

// The hunks a read of [lba, lba + count) takes on the plain disc.
std::set<std::uint32_t> hunks_of(read_at r, std::uint32_t sectors, std::uint32_t hunk,
                                 std::uint32_t phase) {
  std::set<std::uint32_t> h;
  for (std::uint64_t s = r.lba; s < std::uint64_t{r.lba} + r.count && s < sectors; ++s) {
    h.insert(static_cast<std::uint32_t>((s + phase) / hunk));
  }
  return h;
}

TEST(hunk_ends_test, reads_what_the_disc_holds_and_touches_no_other_hunk) {
  struct geometry {
    std::uint32_t hunk, phase;
  };
  const geometry shapes[] = {{8, 0}, {8, 3}, {1, 0}, {32, 31}, {200, 5}};
  for (const geometry& g : shapes) {
    SCOPED_TRACE(testing::Message() << "hunks of " << g.hunk << ", phase " << g.phase);
    std::vector<std::uint32_t> touched;
    sectors_ptr disc = keep_hunk_ends(
        std::make_unique<hunked_disc>(3000, g.hunk, g.phase, &touched), 3000, g.hunk, g.phase);
    std::mt19937 rng(17);
    std::vector<std::uint8_t> got(300 * sector_user_size);
    for (int k = 0; k < 2000; ++k) {
      // Short reads and long ones, some past the disc's end.
      const read_at r{static_cast<std::uint32_t>(rng() % 3100),
                      1 + static_cast<std::uint32_t>(k % 10 == 0 ? rng() % 300 : rng() % 12)};
      touched.clear();
      const std::uint32_t want = r.lba >= 3000 ? 0 : std::min(r.count, 3000 - r.lba);
      ASSERT_EQ(disc->read(r.lba, r.count, got.data()),
                static_cast<std::int32_t>(want * sector_user_size))
          << r.count << " sectors at " << r.lba;
      ASSERT_TRUE(holds(got, r.lba, want)) << r.count << " sectors at " << r.lba;
      const std::set<std::uint32_t> mine = hunks_of(r, 3000, g.hunk, g.phase);
      for (const std::uint32_t h : touched) {
        ASSERT_TRUE(mine.count(h) == 1) << "hunk " << h << " for " << r.count << " at " << r.lba;
      }
    }
  }
}

TEST(hunk_ends_test, a_later_pass_finds_the_ends_of_the_hunks_an_earlier_one_read) {
  std::vector<std::uint32_t> touched;
  sectors_ptr disc = keep_hunk_ends(std::make_unique<hunked_disc>(800, 8, 0, &touched), 800, 8, 0);
  std::vector<std::uint8_t> got(20 * sector_user_size);
  // A pass reads sectors 5 to 14 of each 24: hunks of 8 sectors, so it decodes hunks 0 and 1
  // of each three, and the sectors 0 to 4 and 15 of them are read by the next pass.
  for (std::uint32_t start = 0; start + 24 <= 792; start += 24) {
    ASSERT_EQ(disc->read(start + 5, 10, got.data()), 10 * 2048);
    ASSERT_TRUE(holds(got, start + 5, 10));
  }
  touched.clear();
  for (std::uint32_t start = 0; start + 24 <= 792; start += 24) {
    ASSERT_EQ(disc->read(start, 5, got.data()), 5 * 2048);
    ASSERT_TRUE(holds(got, start, 5));
    ASSERT_EQ(disc->read(start + 15, 1, got.data()), 2048);
    ASSERT_TRUE(holds(got, start + 15, 1));
  }
  EXPECT_TRUE(touched.empty()) << "hunk " << touched.front() << " was read again";
}

TEST(hunk_ends_test, keeps_the_ends_of_a_read_of_many_hunks) {
  std::vector<std::uint32_t> touched;
  sectors_ptr disc = keep_hunk_ends(std::make_unique<hunked_disc>(800, 8, 0, &touched), 800, 8, 0);
  std::vector<std::uint8_t> got(300 * sector_user_size);
  // 300 sectors from sector 5: hunks 0 to 38, with sectors 0 to 4 and 305 to 311 not read.
  ASSERT_EQ(disc->read(5, 300, got.data()), 300 * 2048);
  ASSERT_TRUE(holds(got, 5, 300));
  touched.clear();
  ASSERT_EQ(disc->read(0, 5, got.data()), 5 * 2048);
  ASSERT_TRUE(holds(got, 0, 5));
  ASSERT_EQ(disc->read(305, 7, got.data()), 7 * 2048);
  ASSERT_TRUE(holds(got, 305, 7));
  EXPECT_TRUE(touched.empty()) << "hunk " << touched.front() << " was read again";
}

TEST(hunk_ends_test, keeps_the_ends_of_hunks_past_a_million_sectors_too) {
  // Whether a sector is kept is a bit up to sector 2^20, a lookup past it.
  constexpr std::uint32_t mega = 1u << 20;
  std::vector<std::uint32_t> touched;
  sectors_ptr disc =
      keep_hunk_ends(std::make_unique<hunked_disc>(mega + 100, 8, 0, &touched), mega + 100, 8, 0);
  std::vector<std::uint8_t> got(8 * sector_user_size);
  for (const std::uint32_t lba : {mega - 3, mega + 43}) {
    ASSERT_EQ(disc->read(lba, 6, got.data()), 6 * 2048);
    ASSERT_TRUE(holds(got, lba, 6));
  }
  touched.clear();
  for (const read_at r :
       {read_at{mega - 8, 5}, read_at{mega + 3, 5}, read_at{mega + 40, 3}, read_at{mega + 49, 7}}) {
    ASSERT_EQ(disc->read(r.lba, r.count, got.data()), static_cast<std::int32_t>(r.count * 2048));
    ASSERT_TRUE(holds(got, r.lba, r.count)) << r.count << " sectors at " << r.lba;
  }
  EXPECT_TRUE(touched.empty()) << "hunk " << touched.front() << " was read again";
}

TEST(hunk_ends_test, a_sector_let_go_is_kept_again_when_its_hunk_comes_back) {
  std::vector<std::uint32_t> touched;
  sectors_ptr disc =
      keep_hunk_ends(std::make_unique<hunked_disc>(800, 8, 0, &touched), 800, 8, 0, 10);
  std::vector<std::uint8_t> got(8 * sector_user_size);
  // Sector 3 keeps 0 to 2 and 4 to 7; 11 and 19 let them go for room; sector 3 again keeps
  // them again. Then 0 to 2 and 4 are taken, and sector 3 once more keeps them once more.
  for (const std::uint32_t lba : {3u, 11u, 19u, 3u})
    ASSERT_EQ(disc->read(lba, 1, got.data()), 2048);
  touched.clear();
  ASSERT_EQ(disc->read(0, 3, got.data()), 3 * 2048);
  ASSERT_TRUE(holds(got, 0, 3));
  EXPECT_TRUE(touched.empty()) << "sectors 0 to 2 were not kept again";
  ASSERT_EQ(disc->read(4, 1, got.data()), 2048);
  ASSERT_EQ(disc->read(40, 1, got.data()), 2048);
  ASSERT_EQ(disc->read(3, 1, got.data()), 2048);
  touched.clear();
  ASSERT_EQ(disc->read(0, 3, got.data()), 3 * 2048);
  ASSERT_TRUE(holds(got, 0, 3));
  EXPECT_TRUE(touched.empty()) << "sectors 0 to 2, taken before, were not kept again";
}

TEST(hunk_ends_test, the_start_of_a_hunk_read_first_says_how_far_the_read_goes) {
  // So that a disc which decodes ahead starts on the read's later hunks while the first is
  // decoded, not after.
  std::vector<std::uint32_t> touched;
  auto owned = std::make_unique<hunked_disc>(800, 8, 0, &touched);
  hunked_disc* fake = owned.get();
  sectors_ptr disc = keep_hunk_ends(std::move(owned), 800, 8, 0);
  std::vector<std::uint8_t> got(100 * sector_user_size);
  ASSERT_EQ(disc->read(13, 60, got.data()), 60 * 2048);
  ASSERT_TRUE(holds(got, 13, 60));
  EXPECT_EQ(fake->parts, (std::vector<hunked_disc::part>{{8, 5, 73}}));
  fake->parts.clear();
  ASSERT_EQ(disc->read(80, 8, got.data()), 8 * 2048);
  EXPECT_TRUE(fake->parts.empty()) << "a read from the start of a hunk has no part before it";
}

TEST(hunk_ends_test, keeps_no_more_than_its_bound_and_lets_the_oldest_go) {
  std::vector<std::uint32_t> touched;
  sectors_ptr disc =
      keep_hunk_ends(std::make_unique<hunked_disc>(800, 8, 0, &touched), 800, 8, 0, 10);
  std::vector<std::uint8_t> got(8 * sector_user_size);
  // Each read of sector 8k + 3 keeps the 7 others of its hunk: three of them keep 21.
  for (const std::uint32_t lba : {3u, 11u, 19u}) ASSERT_EQ(disc->read(lba, 1, got.data()), 2048);
  // Only the last ten kept are there, 13 to 18 and 20 to 23; the first hunk's are not.
  touched.clear();
  ASSERT_EQ(disc->read(20, 4, got.data()), 4 * 2048);
  ASSERT_TRUE(holds(got, 20, 4));
  ASSERT_EQ(disc->read(16, 3, got.data()), 3 * 2048);
  EXPECT_TRUE(touched.empty());
  ASSERT_EQ(disc->read(0, 3, got.data()), 3 * 2048);
  ASSERT_TRUE(holds(got, 0, 3));
  EXPECT_EQ(touched, std::vector<std::uint32_t>{0}) << "the first hunk's were let go";
}

TEST(hunk_ends_test, a_sector_that_fails_outside_a_read_does_not_fail_it) {
  std::vector<std::uint32_t> touched;
  // Sector 10 fails; it shares hunk 1 (sectors 8 to 15) with the reads below.
  sectors_ptr disc =
      keep_hunk_ends(std::make_unique<hunked_disc>(100, 8, 0, &touched, 10), 100, 8, 0);
  std::vector<std::uint8_t> got(8 * sector_user_size);
  EXPECT_EQ(disc->read(12, 3, got.data()), 3 * 2048);
  EXPECT_TRUE(holds(got, 12, 3));
  EXPECT_EQ(disc->read(8, 2, got.data()), 2 * 2048);
  EXPECT_TRUE(holds(got, 8, 2));
  EXPECT_EQ(disc->read(9, 3, got.data()), -601) << "a read of sector 10 fails";
  EXPECT_EQ(disc->fault(), "the fake disc's own");
  EXPECT_EQ(disc->read(11, 1, got.data()), 2048);
  EXPECT_TRUE(holds(got, 11, 1));
}

TEST(hunk_ends_test, refuses_what_the_disc_refuses) {
  std::vector<std::uint32_t> touched;
  sectors_ptr disc = keep_hunk_ends(std::make_unique<hunked_disc>(100, 8, 0, &touched), 100, 8, 0);
  std::vector<std::uint8_t> got(2048);
  EXPECT_EQ(disc->read(0, 1, nullptr), -501);
  EXPECT_EQ(disc->read(0, sector_max_run + 1, got.data()), -501);
  EXPECT_EQ(disc->read(0xFFFFFFFFu, 1, got.data()), 0);
  EXPECT_EQ(keep_hunk_ends(nullptr, 100, 8, 0), nullptr);
}

}  // namespace
