/*
 * Tests bmp_out by writing pictures into a scratch folder and comparing the bytes on disk, the
 * return value and the printed line. The tests cover the layout of the file, the refusal of bad
 * arguments, failed writes, names already taken, and alpha in PNG files. Each test runs once for
 * either value of dest.unnamed_files, which SetUp takes from the test parameter, so both ways of
 * creating the file must give the same results. size_limit makes writes fail for as long as it is
 * in scope.
 */
#include "bitmap/writer.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

#include "bitmap/bmp.h"
#include "harness.h"
#include "pictures.h"
#include "vdd_builder.h"

namespace {

namespace fs = std::filesystem;

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by
// 24 does not fit a signed int.
std::uint32_t le32(const std::string& f, std::size_t at) {
  return static_cast<std::uint8_t>(f[at]) | static_cast<std::uint8_t>(f[at + 1]) << 8 |
         static_cast<std::uint8_t>(f[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[at + 3])) << 24;
}
std::uint32_t le16(const std::string& f, std::size_t at) {
  return static_cast<std::uint8_t>(f[at]) | static_cast<std::uint8_t>(f[at + 1]) << 8;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs each test inside a scratch directory: the writer writes into the current one. Each
// runs twice: with pictures written as files without a name where the system has them,
// and with every picture under a temporary name, as where it has not.
class bmp_out_test : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    old = fs::current_path();
    fs::current_path(dir.path);
    dest.unnamed_files = GetParam();
  }
  void TearDown() override { fs::current_path(old); }
  pic_dest dest;  // the working folder, as BMP files
  scratch_dir dir;
  fs::path old;
};

// row_size is the row rounded up to four bytes, pixel_offset is 54 + table_size, and file_size is
// pixel_offset + row_size * height. The expected numbers are written out in the cases, so the test
// does not repeat the writer's arithmetic.
struct size_case {
  std::uint32_t width, height;
  std::uint16_t depth;
  std::uint32_t row_size, table_size, pixel_offset, file_size;
};

TEST_P(bmp_out_test, headers_follow_the_size_of_the_picture) {
  // Three pixels at 8 bits take 3 bytes and are stored as 4; one pixel at 1 bit also takes 4; five
  // at 24 bits take 15 and are stored as 16. The first case comes to 1078 + 128 * 96 = 13366
  // bytes.
  const size_case cases[] = {
      {128, 96, 8, 128, 1024, 1078, 13366}, {96, 96, 8, 96, 1024, 1078, 10294},
      {128, 2, 4, 64, 64, 118, 118 + 128},  {3, 2, 8, 4, 1024, 1078, 1078 + 8},
      {1, 3, 1, 4, 8, 62, 62 + 12},         {5, 2, 24, 16, 0, 54, 54 + 32},
  };
  // Table and pixels have different fill bytes, so a block written at the wrong offset shows. The
  // pixel buffer is sized for the largest case, 128 x 96 at 8 bits.
  std::vector<std::uint8_t> table(1024, 0x11);
  std::vector<std::uint8_t> pixels(128 * 96, 0x22);
  for (const size_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth);
    std::int32_t r = -9;
    EXPECT_EQ(capture_stdout([&] {
                r = bmp_out(dest, "T.BMP", table.data(), pixels.data(), c.width, c.height, c.depth);
              }),
              "done > T.BMP\n");
    ASSERT_EQ(r, 0);
    const std::string f = slurp("T.BMP");
    ASSERT_EQ(f.size(), c.file_size);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(le32(f, 2), c.file_size);
    EXPECT_EQ(le32(f, 6), 0u) << "reserved";
    EXPECT_EQ(le32(f, 10), c.pixel_offset);
    // 40 is the size of the info header, which follows the 14 bytes of the file header.
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), c.width);
    EXPECT_EQ(le32(f, 22), c.height);
    EXPECT_EQ(le16(f, 26), 1u);
    EXPECT_EQ(le16(f, 28), c.depth);
    EXPECT_EQ(le32(f, 30), 0u) << "compression";
    EXPECT_EQ(le32(f, 34), c.row_size * c.height);
    // The two resolutions, the number of colours used and the number of important ones are all
    // left at 0.
    for (std::size_t at : {38u, 42u, 46u, 50u}) EXPECT_EQ(le32(f, at), 0u) << at;
    EXPECT_EQ(f.substr(54, c.table_size), std::string(c.table_size, '\x11'));
    EXPECT_EQ(f.substr(c.pixel_offset), std::string(c.row_size * c.height, '\x22'));
  }
}

TEST_P(bmp_out_test, rows_go_bottom_up_with_their_filler) {
  // Three pixels wide: four bytes a row, the fourth written as it is.
  const std::uint8_t pixels[] = {1, 2, 3, 0xF1, 4, 5, 6, 0xF2, 7, 8, 9, 0xF3};
  // With every table byte 0 the table cannot be mistaken for pixel data; the rows start after it
  // at 1078.
  std::vector<std::uint8_t> table(1024, 0);
  capture_stdout([&] { ASSERT_EQ(bmp_out(dest, "R.BMP", table.data(), pixels, 3, 3, 8), 0); });
  const std::string want = {7, 8, 9, '\xF3', 4, 5, 6, '\xF2', 1, 2, 3, '\xF1'};
  EXPECT_EQ(slurp("R.BMP").substr(1078), want);
}

// Larger files than the writer's buffer: one whose rows fill it several times, and one
// whose single row is larger than it.
TEST_P(bmp_out_test, a_picture_larger_than_any_buffer_is_written_whole) {
  const std::uint32_t sizes[][2] = {{1000, 700}, {300000, 3}};
  std::vector<std::uint8_t> table(1024);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7);
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height);
    // 251 does not divide the row length, so neighbouring rows differ: with a width of 1000, the
    // second row starts at 1000 % 251 = 247. A lost or swapped row changes the result.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 251);
    capture_stdout([&] {
      ASSERT_EQ(bmp_out(dest, "BIG.BMP", table.data(), pixels.data(), width, height, 8), 0);
    });
    // Both widths are multiples of four, so the rows need no filler and can be copied straight
    // from pixels.
    const auto header = bmp_header(width, height, 8);
    std::string want(header.begin(), header.end());
    want.append(table.begin(), table.end());
    // y runs from height down to 1 and stands for row y - 1, because an unsigned counter could not
    // end a loop that tests for y >= 0.
    for (std::uint32_t y = height; y > 0; --y) {
      want.append(pixels.begin() + std::ptrdiff_t{y - 1} * width,
                  pixels.begin() + std::ptrdiff_t{y} * width);
    }
    EXPECT_TRUE(slurp("BIG.BMP") == want);
  }
}

TEST_P(bmp_out_test, writes_only_2_to_the_depth_colours) {
  std::vector<std::uint8_t> table(1024);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  const std::uint8_t pixels[4] = {};
  capture_stdout([&] { ASSERT_EQ(bmp_out(dest, "C.BMP", table.data(), pixels, 8, 1, 4), 0); });
  // 4 bits means 16 colours of four bytes, so 64 of the 1024 bytes are written, from offset 54 on.
  EXPECT_EQ(slurp("C.BMP").substr(54, 64), std::string(table.begin(), table.begin() + 64));
  // A missing table is allowed here because 24-bit pixels carry their own colours. The single
  // pixel takes 3 bytes and its row is stored as 4.
  capture_stdout([&] { ASSERT_EQ(bmp_out(dest, "D.BMP", nullptr, pixels, 1, 1, 24), 0); });
  EXPECT_EQ(fs::file_size("D.BMP"), 54u + 4u) << "no table for 24 bits, whatever is passed";
}

TEST_P(bmp_out_test, refuses_bad_arguments_before_touching_a_file) {
  const std::uint8_t table[1024] = {};
  const std::uint8_t pixels[64] = {};
  struct refusal {
    const char* what;
    const std::uint8_t* table;
    const std::uint8_t* pixels;
    std::uint32_t width, height;
    std::uint16_t depth;
  };
  // 65536 * 65536 is 2^32, which is 0 in 32 bits. 65536 * 65535 still fits, but at three bytes a
  // pixel the file size does not. pixels has only 64 bytes, so such sizes must be refused before
  // any row is read.
  const refusal cases[] = {
      {"depth 16", table, pixels, 1, 1, 16},
      {"depth 32", table, pixels, 1, 1, 32},
      {"depth 2", table, pixels, 1, 1, 2},
      {"depth 0", table, pixels, 1, 1, 0},
      {"no table at 8 bits", nullptr, pixels, 1, 1, 8},
      {"no table at 1 bit", nullptr, pixels, 1, 1, 1},
      {"no pixels", table, nullptr, 1, 1, 8},
      {"width 0", table, pixels, 0, 1, 8},
      {"height 0", table, pixels, 1, 0, 8},
      {"width times height wraps to 0", table, pixels, 65536, 65536, 1},
      {"larger than a 32-bit file size", table, pixels, 65536, 65535, 24},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t r = 0;
    EXPECT_EQ(capture_stdout([&] {
                r = bmp_out(dest, "X.BMP", c.table, c.pixels, c.width, c.height, c.depth);
              }),
              "");
    EXPECT_EQ(r, -501);
    EXPECT_FALSE(fs::exists("X.BMP"));
  }
}

TEST_P(bmp_out_test, replaces_an_existing_file) {
  // The old file is far longer than the 1082 bytes that replace it, so a tail left behind would
  // show in the size.
  std::ofstream("E.BMP") << std::string(50000, 'x');
  const std::uint8_t table[1024] = {};
  const std::uint8_t pixels[4] = {};
  capture_stdout([&] { ASSERT_EQ(bmp_out(dest, "E.BMP", table, pixels, 4, 1, 8), 0); });
  EXPECT_EQ(fs::file_size("E.BMP"), 1078u + 4u);
}

// A file-size limit makes the writes fail for real (SIGXFSZ ignored, as the tool does).
class size_limit {
 public:
  // Limits each file the process writes to the given number of bytes. By default SIGXFSZ ends the
  // process; with the signal ignored, the write beyond the limit returns an error that the writer
  // can handle.
  explicit size_limit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  void (*old_handler_)(int);
};

TEST_P(bmp_out_test, a_failed_write_is_no_success_and_leaves_no_file) {
  const std::uint8_t table[1024] = {};
  std::vector<std::uint8_t> pixels(128 * 96);
  write_file("KEPT.BMP", {'o', 'l', 'd'});
  std::int32_t r = 0;
  {
    // The picture needs 13366 bytes, so the write fails after part of the file is out. The block
    // ends the limit before the folder is examined.
    const size_limit limit(4096);
    for (const char* name : {"FULL.BMP", "KEPT.BMP"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(capture_stdout([&] { r = bmp_out(dest, name, table, pixels.data(), 128, 96, 8); }),
                "");
      EXPECT_EQ(r, -602);
    }
  }
  EXPECT_EQ(file_names("."), std::vector<std::string>{"KEPT.BMP"}) << "no file, no temporary";
  EXPECT_EQ(slurp("KEPT.BMP"), "old") << "the file of that name is as it was";

  // The folder NO does not exist, so here creating the file fails, not writing to it. The result
  // is the same -602, with nothing printed.
  EXPECT_EQ(
      capture_stdout([&] { r = bmp_out(dest, "NO/SUCH.BMP", table, pixels.data(), 8, 1, 8); }), "");
  EXPECT_EQ(r, -602);
}

TEST_P(bmp_out_test, replaces_links_and_refuses_what_is_no_file) {
  const std::uint8_t table[1024] = {};
  std::vector<std::uint8_t> pixels(8 * 2, 7);
  scratch_dir outside;
  write_file(outside.path / "target", {'t'});
  // Both names lead to the same outside file, one as a symbolic and one as a hard link. Opening
  // either for writing would change the target, so the checks hold only if the name itself is
  // replaced.
  ASSERT_EQ(::symlink((outside.path / "target").c_str(), "LINK.BMP"), 0);
  ASSERT_EQ(::link((outside.path / "target").c_str(), "HARD.BMP"), 0);
  // Opening a FIFO for writing normally waits for a reader, so the writer must turn it down
  // without such an open or the test would hang.
  ASSERT_EQ(::mkfifo("FIFO.BMP", 0600), 0);
  fs::create_directory("DIR.BMP");
  std::int32_t r = 0;
  for (const char* name : {"LINK.BMP", "HARD.BMP"}) {
    SCOPED_TRACE(name);
    capture_stdout([&] { r = bmp_out(dest, name, table, pixels.data(), 8, 2, 8); });
    EXPECT_EQ(r, 0);
    // symlink_status does not follow links, so a link still in place would not count as a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(fs::file_size(name), 54u + 1024 + 16);
  }
  EXPECT_EQ(slurp(outside.path / "target"), "t") << "the link's target is left alone";
  for (const char* name : {"FIFO.BMP", "DIR.BMP"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(capture_stdout([&] { r = bmp_out(dest, name, table, pixels.data(), 8, 2, 8); }), "");
    EXPECT_EQ(r, -602);
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("FIFO.BMP")));
  // The full listing also shows that neither the successes nor the refusals left a temporary file.
  EXPECT_EQ(file_names("."),
            (std::vector<std::string>{"DIR.BMP", "FIFO.BMP", "HARD.BMP", "LINK.BMP"}));
}

// The alpha the callers hand in reaches a file only where the run asks for PNG with alpha;
// a BMP file, and a PNG without alpha, is the file written without it.
TEST_P(bmp_out_test, alpha_goes_into_png_files_only_where_asked) {
  std::vector<std::uint8_t> table(1024);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 3);
  std::vector<std::uint8_t> pixels(8 * 2);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> alpha(256, 255);
  // Two entries apart from each other, so the chunk has to carry the 255s between them in the
  // right places.
  alpha[0] = alpha[9] = 0;
  struct alpha_case {
    const char* what;
    bool png, with_alpha, given;
    bool trns;
  };
  const alpha_case cases[] = {
      {"BMP with alpha asked for", false, true, true, false},
      {"PNG without alpha", true, false, true, false},
      {"PNG with alpha, none given", true, true, false, false},
      {"PNG with alpha", true, true, true, true},
  };
  for (const alpha_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the fixture's dest, which keeps the unnamed_files setting of this run.
    pic_dest plain = dest;
    plain.png = c.png;
    pic_dest asked = plain;
    asked.alpha = c.with_alpha;
    capture_stdout([&] {
      ASSERT_EQ(bmp_out(plain, "P.X", table.data(), pixels.data(), 8, 2, 8), 0);
      ASSERT_EQ(bmp_out(asked, "A.X", table.data(), pixels.data(), 8, 2, 8, nullptr,
                        c.given ? alpha.data() : nullptr),
                0);
    });
    const std::string p = slurp("P.X");
    const std::string a = slurp("A.X");
    // Where no tRNS chunk is expected, alpha must leave no trace: the two files are equal byte for
    // byte.
    if (!c.trns) {
      EXPECT_TRUE(a == p);
      continue;
    }
    const std::vector<png_chunk> chunks = png_chunks(bytes(a.begin(), a.end()));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].type, "tRNS");
    EXPECT_EQ(chunks[2].data, alpha);
    EXPECT_TRUE(png_file(png_without(chunks, "tRNS")) == bytes(p.begin(), p.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(, bmp_out_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           // Becomes the last part of each test's name, so a failure tells which
                           // way of creating files was in use.
                           return p.param ? "unnamed_where_possible" : "named";
                         });

}  // namespace
