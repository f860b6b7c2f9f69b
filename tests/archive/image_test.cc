/*
 * Checks reading files out of disc images, both plain ISO images and raw sector layouts. The
 * fixture writes a small tree, has genisoimage turn it into one ISO and keeps its bytes, from
 * which the tests derive raw and truncated images. image_open takes the image and the parts of a
 * path inside it; arc_seek and arc_read then work on offsets within that file.
 */
#include "archive/image.h"

#include "disc_images.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

class image_reader_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path / "files/SUB");
    write_file(dir.path / "files/FIL_GRP.VDD", data);
    write_file(dir.path / "files/SUB/X.DAT", bytes{1, 2, 3});
    // GTEST_SKIP returns from SetUp and the test body is then not run, so no test sees an empty
    // iso.
    if (!make_iso(dir.path / "files", dir.path / "disc.iso")) {
      GTEST_SKIP() << "genisoimage is not installed (Debian package genisoimage)";
    }
    iso = read_file(dir.path / "disc.iso");
  }
  fs::path put(const std::string& name, const bytes& b) {
    write_file(dir.path / name, b);
    return dir.path / name;
  }
  scratch_dir dir;
  const bytes data = numbered(100000);
  bytes iso;
};

TEST_F(image_reader_test, reads_a_file_byte_for_byte_in_every_layout) {
  const std::vector<std::pair<const char*, fs::path>> images = {
      {"cooked", dir.path / "disc.iso"},
      {"Mode 1", put("m1.bin", raw_image(iso, raw_form::mode1_2352))},
      {"Mode 2 Form 1", put("m2.bin", raw_image(iso, raw_form::mode2_2352))},
      {"2336", put("m2336.bin", raw_image(iso, raw_form::mode2_2336))},
      {"2448", put("m2448.bin", raw_image(iso, raw_form::mode1_2448))},
  };
  // Reads that start and end inside sectors, span several, and run past the file's end.
  const std::pair<std::uint32_t, std::uint32_t> reads[] = {
      {0, 4}, {2047, 2}, {1000, 9000}, {98000, 2000}, {99990, 100}, {100000, 5}, {0, 100000}};
  for (const auto& [what, path] : images) {
    SCOPED_TRACE(what);
    arc_file a = image_open(path, {"fil_grp.vdd"});
    ASSERT_TRUE(a.f);
    EXPECT_EQ(a.length, data.size());
    for (const auto& [at, n] : reads) {
      SCOPED_TRACE(testing::Message() << n << " bytes at " << at);
      bytes got(n, 0xA5);
      ASSERT_TRUE(arc_seek(a, at));
      const std::uint32_t r = arc_read(a, got.data(), n);
      // Reads are clipped at the file's end: 100 bytes at 99990 give 10. At 100000 the seek must
      // still succeed and the read gives 0.
      const std::uint32_t want = at >= data.size() ? 0 : std::min<std::uint32_t>(n, 100000 - at);
      ASSERT_EQ(r, want);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + r, data.begin() + at));
    }
  }
}

TEST_F(image_reader_test, finds_files_by_path_ignoring_case_and_version) {
  const fs::path p = dir.path / "disc.iso";
  arc_file a = image_open(p, {"Sub", "x.dat"});
  ASSERT_TRUE(a.f);
  std::uint8_t b[8];
  EXPECT_EQ(arc_read(a, b, 8), 3u);
  EXPECT_EQ(b[2], 3);
  EXPECT_FALSE(image_open(p, {"SUB"}).f) << "a directory is no file";
  EXPECT_FALSE(image_open(p, {"FIL_GRP.VDD", "X"}).f) << "a file is no directory";
  // A name that is merely the beginning of a file's name does not match.
  EXPECT_FALSE(image_open(p, {"FIL_GRP.VD"}).f);
  EXPECT_FALSE(image_open(p, {"FIL_GRP.VDD;2"}).f);
  EXPECT_FALSE(image_open(dir.path / "absent.iso", {"FIL_GRP.VDD"}).f);
}

// Every cut of the image either hides the file or gives a file whose reads stay within
// what is there; none may crash or hang.
TEST_F(image_reader_test, a_truncated_image_never_breaks_the_reader) {
  const bytes m2 = raw_image(iso, raw_form::mode2_2352);
  // The cast gives both pointers one type, without which the list's element type could not be
  // deduced.
  for (const bytes* image : {static_cast<const bytes*>(&iso), &m2}) {
    // Both steps are odd and share no factor with the sector size, so the cuts fall at ever
    // different places within a sector.
    const std::size_t step = image == &iso ? 1021 : 4999;
    int found = 0;
    for (std::size_t cut = 0; cut < image->size(); cut += step) {
      SCOPED_TRACE(cut);
      const fs::path p = put("cut.img", bytes(image->begin(), image->begin() + cut));
      arc_file a = image_open(p, {"FIL_GRP.VDD"});
      if (!a.f) continue;
      ++found;
      bytes got(data.size());
      const std::uint32_t r = arc_read(a, got.data(), static_cast<std::uint32_t>(got.size()));
      EXPECT_LE(r, data.size());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + r, data.begin()));
    }
    // Without this the test would also pass if no image could be opened at all.
    EXPECT_GT(found, 0) << "some cuts keep the file's directory";
  }
}

}  // namespace
