#include "disc/chd/chd.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disc/iso9660.h"
#include "harness.h"
#include "iso_builder.h"

namespace {

#ifdef QF_HAVE_CHD

class chd_test : public testing::Test {
 protected:
  // An image whose sectors are numbered, and one sector of zeros, which the file leaves out.
  void SetUp() override {
    iso = numbered(2048 * 21, 3);
    std::fill(iso.begin() + 2048 * 8, iso.begin() + 2048 * 16, 0);
    chd = chd_build(iso, 8);
  }
  std::int32_t open(const bytes& file, sectors_ptr* disc, const char** cause = nullptr) {
    return chd_open(memory_source(file), disc, cause);
  }
  bytes iso, chd;
};

TEST_F(chd_test, reads_the_sectors_of_the_data_track) {
  sectors_ptr disc;
  ASSERT_EQ(open(chd, &disc), 0);
  bytes got(2048 * 21, 0xA5);
  ASSERT_EQ(disc->read(0, 21, got.data()), 2048 * 21);
  EXPECT_TRUE(got == iso) << "the hunk of zeros reads as zeros, the others as stored";
  EXPECT_EQ(disc->read(20, 2, got.data()), 2048) << "the track ends after its 21 frames";
  EXPECT_EQ(disc->read(21, 1, got.data()), 0);
  EXPECT_EQ(disc->read(0xFFFFFFFFu, 1, got.data()), 0);
}

TEST_F(chd_test, refuses_a_damaged_or_unusable_header_with_its_cause) {
  struct header_case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    const char* cause;
  };
  const header_case cases[] = {
      {"version 4", 12, 4, "a CHD of another version than 5"},
      {"a parent", 104, 1,
       "a CHD that needs its parent CHD, which this tool does not read: make it whole first "
       "(chdman copy, with its parent)"},
      {"an unknown codec", 16, 0x61766875,
       "a CHD compressed with a codec this tool does not read (avhu)"},
      {"a unit that is no CD frame", 60, 2352, "a damaged CHD header"},
      {"a hunk of no whole frames", 56, 2448 * 8 + 1, "a damaged CHD header"},
      {"a map past the end", 40, 0x7FFFFFF0, "a damaged CHD map"},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes damaged = chd;
    if (c.at == 40) {
      put_be32(damaged.data() + 40, 0);
      put_be32(damaged.data() + 44, c.value);
    } else {
      put_be32(damaged.data() + c.at, c.value);
    }
    sectors_ptr disc;
    const char* cause = nullptr;
    EXPECT_EQ(open(damaged, &disc, &cause), -201);
    EXPECT_EQ(disc, nullptr);
    ASSERT_NE(cause, nullptr);
    EXPECT_STREQ(cause, c.cause);
  }
}

TEST_F(chd_test, metadata_without_a_data_track_or_that_loops_is_refused) {
  bytes audio = chd;
  const std::size_t type = std::string(audio.begin(), audio.end()).find("TYPE:MODE1");
  ASSERT_NE(type, std::string::npos);
  std::copy_n("TYPE:AUDIO", 10, audio.begin() + static_cast<std::ptrdiff_t>(type));
  sectors_ptr disc;
  const char* cause = nullptr;
  EXPECT_EQ(open(audio, &disc, &cause), -201);
  EXPECT_STREQ(cause, "a CHD without a data track: a music CD?");

  bytes loop = chd;
  put_be32(loop.data() + 124 + 12, 124);  // the entry's next is itself
  EXPECT_EQ(open(loop, &disc, &cause), -201);
  EXPECT_STREQ(cause, "damaged CHD metadata");
}

// chdman's CHDs of one disc, a codec each: read with workers decoding ahead, in any order,
// every sector is what the reader alone reads, and the disc's volume descriptor is there.
// The zstd ones, which chdman 0.289 made, hold the sectors that the others hold.
TEST(chd_workers, read_the_same_bytes_as_the_reader_alone) {
  std::vector<const char*> codecs = {"cdlz", "cdzl", "cdfl", "huff", "flac", "lzma", "zlib"};
#ifdef QF_HAVE_ZSTD
  codecs.insert(codecs.end(), {"cdzs", "zstd"});
#endif
  bytes first;
  for (const char* codec : codecs) {
    SCOPED_TRACE(codec);
    const bytes file = read_file(std::filesystem::path(QF_SOURCE_DIR) / "fuzz/corpus/chd" /
                                 (std::string("chdman-") + codec));
    ASSERT_FALSE(file.empty());
    sectors_ptr alone, ahead;
    ASSERT_EQ(chd_open(memory_source(file), &alone, nullptr, 0), 0);
    ASSERT_EQ(chd_open(memory_source(file), &ahead, nullptr, 3), 0);
    bytes all(2048 * 300);
    ASSERT_EQ(alone->read(0, 300, all.data()), 2048 * 300);
    EXPECT_EQ(std::memcmp(all.data() + 2048 * 16 + 1, "CD001", 5), 0);
    if (first.empty()) first = all;
    EXPECT_TRUE(all == first) << "not the sectors of the " << codecs.front() << " file";
    std::mt19937 rng(3);
    bytes got(2048 * 40);
    for (int k = 0; k < 200; ++k) {
      const std::uint32_t lba = rng() % 300, count = 1 + rng() % 40;
      const std::uint32_t n = std::min(count, 300 - lba) * 2048;
      ASSERT_EQ(ahead->read(lba, count, got.data()), static_cast<std::int32_t>(n));
      ASSERT_EQ(std::memcmp(got.data(), all.data() + std::size_t{lba} * 2048, n), 0)
          << "sectors " << lba << " to " << lba + count - 1;
    }
  }
}

// Found by fuzzing: a compressed map whose stream is empty.
TEST(chd_regressions, an_empty_map_stream_is_a_damaged_map) {
  const bytes file =
      read_file(std::filesystem::path(QF_SOURCE_DIR) / "fuzz/regressions/chd/empty-map-stream");
  ASSERT_FALSE(file.empty());
  sectors_ptr disc;
  const char* cause = nullptr;
  EXPECT_EQ(chd_open(memory_source(file), &disc, &cause), -201);
  EXPECT_STREQ(cause, "a damaged CHD map");
}

// Files that claimed far more than they hold or placed things past their end, saved for the
// fuzz target's replays; each is now refused with its cause before anything is sized by
// what it claims, or read as far as it holds. Read through the file source as well: there
// an offset the system cannot seek to (2^44 on ext4, 2^64 - 1 anywhere) once made a read
// error of what is the file's end.
TEST(chd_regressions, claims_past_the_file_are_damage_or_cut_off) {
  struct saved_case {
    const char* name;
    const char* cause;  // nullptr: it opens
  };
  const saved_case cases[] = {
      {"map-at-2p44", "a damaged CHD map"},
      {"map-at-2p64-1", "a damaged CHD map"},
      {"map-stream-64mib", "a damaged CHD map"},
      {"metadata-at-2p44", "damaged CHD metadata"},
      {"metadata-at-2p64-1", "damaged CHD metadata"},
      {"uncompressed-hunk-past-end", "a damaged CHD map"},
      {"frames-999999999", nullptr},
  };
  const std::filesystem::path dir = std::filesystem::path(QF_SOURCE_DIR) / "fuzz/regressions/chd";
  for (const saved_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes file = read_file(dir / c.name);
    ASSERT_FALSE(file.empty());
    for (const bool from_file : {false, true}) {
      SCOPED_TRACE(from_file ? "a file" : "memory");
      sectors_ptr disc;
      const char* cause = nullptr;
      const std::int32_t r =
          chd_open(from_file ? file_source(dir / c.name) : memory_source(file), &disc, &cause, 0);
      if (c.cause != nullptr) {
        EXPECT_EQ(r, -201);
        ASSERT_NE(cause, nullptr);
        EXPECT_STREQ(cause, c.cause);
        continue;
      }
      ASSERT_EQ(r, 0);
      // The track claims 999,999,999 frames; the hunks hold 300.
      bytes got(2048 * 2);
      EXPECT_EQ(disc->read(299, 2, got.data()), 2048);
      EXPECT_EQ(disc->read(300, 1, got.data()), 0);
      EXPECT_EQ(disc->read(999999998, 1, got.data()), 0);
    }
  }
}

#else

TEST(chd_test, is_left_out_of_this_build) {
  GTEST_SKIP()
      << "CHD images are not read by this build (Debian packages lzma-dev, libflac-dev)";
}

#endif

}  // namespace
