// CHD files whose header, map or metadata claim far more than the file holds, or place
// things far past its end: each is refused with its cause or read, and what the reader
// allocates for it stays small whatever it claims. This program counts every allocation
// made through operator new, so it runs apart from the other unit tests.
#include <gtest/gtest.h>

#include <string>

#include "chd_builder.h"
#include "counted_new.h"
#include "disc/chd/chd.h"
#include "disc/iso9660.h"
#include "iso_builder.h"

namespace {

#ifdef QF_HAVE_CHD

// A small disc: the files a run looks for, and a few sectors of data.
bytes small_disc() {
  return iso_build({{"FIL_GRP.VDD", bytes(9000, 0x5A)}, {"FIL_SEQ.VDD", bytes(300, 0xA5)}});
}

// What opening file and reading through it allocates at most, beyond what was live before.
struct outcome {
  std::int32_t status;
  std::string cause;
  std::size_t peak;
  bool read_the_disc;  // the volume descriptor and the files were found
};

outcome open_and_read(const bytes& file, std::uint32_t workers) {
  outcome o{};
  const std::size_t before = restart_peak();
  {
    sectors_ptr disc;
    const char* cause = nullptr;
    o.status = chd_open(memory_source(file), &disc, &cause, workers);
    if (cause != nullptr) o.cause = cause;
    if (o.status == 0) {
      std::uint8_t sector[2048];
      iso_file f{};
      o.read_the_disc = disc->read(16, 1, sector) == 2048 &&
                        iso_find(*disc, {"FIL_GRP.VDD"}, &f) == 0 &&
                        iso_find(*disc, {"FIL_SEQ.VDD"}, &f) == 0;
      // Reads far along what the track claims, and past it.
      for (const std::uint32_t lba : {1000u, 100000u, 449999u, 450296u, 999999998u}) {
        disc->read(lba, 1, sector);
      }
    }
  }
  o.peak = allocated_peak() - before;
  return o;
}

TEST(chd_bounds_test, a_hostile_chd_is_refused_with_its_cause_or_read_and_costs_little) {
  const bytes iso = small_disc();
  const std::vector<hostile_chd> files = chd_hostile_files(iso);
  ASSERT_GE(files.size(), 18u);
  for (const hostile_chd& h : files) {
    for (const std::uint32_t workers : {0u, 2u}) {
      SCOPED_TRACE(h.name + ", workers " + std::to_string(workers));
      ASSERT_LT(h.file.size(), std::size_t{1} << 20) << "a file under 1 MB";
      const outcome o = open_and_read(h.file, workers);
      if (h.cause != nullptr) {
        EXPECT_EQ(o.status, -201);
        EXPECT_EQ(o.cause, h.cause);
        // Nothing a claim sizes is allocated before the claim is found out.
        EXPECT_LE(o.peak, h.file.size() + (256u << 10));
      } else {
        EXPECT_EQ(o.status, 0) << o.cause;
        EXPECT_TRUE(o.read_the_disc);
        // The map of the longest CD in hunks of one frame, 16 bytes a hunk, and a few
        // hunks' worth besides: no more whatever the file claims.
        EXPECT_LE(o.peak, std::size_t{8} << 20);
      }
    }
  }
}

TEST(chd_bounds_test, a_track_is_cut_to_what_the_hunks_hold) {
  const bytes iso = small_disc();
  const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / 2048);
  const std::uint32_t held = (sectors + 7) / 8 * 8;  // whole hunks of 8 frames
  struct cut_case {
    const char* what;
    std::uint64_t frames;  // the track's, as its metadata says
    std::uint32_t ends;    // where the disc ends
  };
  const cut_case cases[] = {
      {"999999999 frames", 999999999, held},
      {"a frame more than the hunks hold", held + 1, held},
      {"as many as the image has", sectors, sectors},
      {"one fewer", sectors - 1, sectors - 1},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes file = chd_build_stored(iso, {.track_frames = c.frames});
    sectors_ptr disc;
    ASSERT_EQ(chd_open(memory_source(file), &disc, nullptr, 0), 0);
    bytes got(2048 * 3);
    EXPECT_EQ(disc->read(c.ends - 1, 3, got.data()), 2048) << "the last sector reads";
    if (c.ends <= sectors) {
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2048,
                             iso.begin() + std::ptrdiff_t{c.ends - 1} * 2048));
    }
    EXPECT_EQ(disc->read(c.ends, 1, got.data()), 0) << "the disc ends there";
  }
}

#else

TEST(chd_bounds_test, is_left_out_of_this_build) {
  GTEST_SKIP()
      << "CHD images are not read by this build (Debian packages lzma-dev, libflac-dev)";
}

#endif

}  // namespace
