// Whole runs of the real executable on the sample disc and on damaged copies of it.
#include <algorithm>

#include "harness.h"
#include "pictures.h"
#include "sample_disc.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

// Extracts a whole disc in each test by answering the prompt with q, then checks the messages,
// exit status and files written. Expected pixels are computed from the sample's entries in memory,
// so they do not depend on the tool's own reading of the archives. The tests of damage alter a
// copy of an entry list and write it over one archive after SetUp and before the run, leaving the
// sample itself unchanged.
class run_test : public testing::Test {
 protected:
  void SetUp() override { write_sample_disc(sample, disc.path); }
  tool_run run() {
    return run_tool("q\n", {{"QUARRENFOLD_DRIVE_Q", disc.path.string()}}, work.path);
  }
  picture pic(const char* name) const { return read_bmp(work.path / name); }
  const bytes& grp(const char* name) const { return sample_find(sample.grp, name).data; }
  const bytes& seq(const char* name) const { return sample_find(sample.seq, name).data; }

  const sample_disc sample = make_sample_disc();
  scratch_dir disc;
  scratch_dir work;
};

TEST_F(run_test, the_sample_disc_gives_every_family) {
  const tool_run r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_answer(r.out), done_lines(sample_files()));
  // Sorted for comparison with the folder's listing; the messages above are compared in the order
  // of extraction.
  std::vector<std::string> want = sample_files();
  std::sort(want.begin(), want.end());
  EXPECT_EQ(file_names(work.path), want);

  // One picture of each family, from the entry's bytes and its CLUT.
  const bytes& kai = grp("F_KAI.TIM");
  // 21504 is 224 * 96, so the picture starts at row 224 of a sheet 96 bytes wide.
  expect_picture(pic("F_KAI_2.BMP"), 96, 96, {seq("MESC_SEQ.SEQ"), 7344, 64},
                 [&](std::uint32_t x, std::uint32_t y) { return kai[21504 + y * 96 + x]; });
  const bytes& ed01 = grp("ED01.TIM");  // the eighth demo picture: row 7
  expect_picture(pic("ED01.BMP"), 232, 176, {seq("DEMO_R.SEQ"), 13100 + 3 * 512, 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return ed01[y * 232 + x]; });
  const bytes& b2 = grp("BOARD2.SCR");
  // Rows are 512 bytes and this picture is the right half: pixel (0, 1) is byte 512 + 256 = 768.
  expect_picture(pic("BOARD3_4.BMP"), 256, 256, {seq("STAFF.SEQ"), 9560 + 4 * 512},
                 [&](std::uint32_t x, std::uint32_t y) { return b2[y * 512 + 256 + x]; });
  const bytes& b0 = grp("BOARD0.SCR");
  expect_picture(pic("BOARD0_0.BMP"), 320, 240, {seq("STAFF.SEQ"), 9560},
                 [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
                   // Only 172 columns come from the entry; the other 148 must be index 0, whatever
                   // bytes follow in the row.
                   return x < 172 ? b0[y * 512 + x] : 0;
                 });
  // TRUTH0 took ending CLUT 0, so the two pictures of TRUTH1 take 1 and 2.
  const bytes& t1 = grp("TRUTH1.BTX");
  expect_picture(pic("TRUTH2.BMP"), 320, 240, {seq("STAFF.SEQ"), 24916 + 2 * 512},
                 [&](std::uint32_t x, std::uint32_t y) {
                   // The second picture starts at 324, half of the 648-byte row, and skips four
                   // bytes after column 183: x = 183 reads byte 507, x = 184 reads 512, and x =
                   // 319 reads 647, the last of the row.
                   return x < 184 ? t1[y * 648 + 324 + x] : t1[y * 648 + 328 + x];
                 });
  const bytes& push = grp("TTL_PUSH.TIM");
  expect_picture(pic("TTL_PUSH.BMP"), 128, 232, {seq("DEMO_SEQ.SEQ"), 16552 + 1536, 16, true},
                 [&](std::uint32_t x, std::uint32_t y) {
                   // Two pixels share a byte, the left one in the low four bits: 0x2A gives index
                   // 10, then 2.
                   const std::uint8_t b = push[y * 64 + x / 2];
                   return x % 2 == 0 ? b & 15 : b >> 4;
                 });
  const bytes& rank = grp("RANK_B.TIM");
  expect_picture(pic("RANK_B.BMP"), 256, 128, {seq("RANK_SEQ.SEQ"), 5160 + 1152},
                 [&](std::uint32_t x, std::uint32_t y) { return rank[y * 256 + x]; });
  const bytes& cursor = grp("SELCUR2.TIM");
  expect_picture(pic("SELCUR2.BMP"), 256, 64, {seq("CSEL_SEQ.SEQ"), 7192 + 512, 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return cursor[y * 256 + x]; });
}

TEST_F(run_test, a_failed_pass_leaves_the_others_running) {
  std::vector<sample_entry> seq_less = sample.seq;
  std::erase_if(seq_less, [](const sample_entry& e) { return e.name == "STAFF.SEQ"; });
  write_file(disc.path / "FIL_SEQ.VDD", sample_archive(seq_less));
  const tool_run r = run();
  EXPECT_EQ(r.status, 255);
  const auto& all = sample_files();
  const auto board = std::find(all.begin(), all.end(), "BOARD0_0.BMP");
  const auto world = std::find(all.begin(), all.end(), "WORLDU.BMP");
  // The error stands exactly where the missing pictures would have been listed, and appears once
  // for all of them. The status is 255 even though the later pictures are written.
  EXPECT_EQ(after_answer(r.out),
            done_lines({all.begin(), board}) +
                utf8_to_cp932("Error!  ファイルが見つかりません。> STAFF.SEQ\n") +
                done_lines({world, all.end()}));
}

TEST_F(run_test, a_refused_name_ends_its_pass_alone) {
  std::vector<sample_entry> grp = sample.grp;
  const auto ed00 = std::find_if(grp.begin(), grp.end(),
                                 [](const sample_entry& e) { return e.name == "ED00.TIM"; });
  ed00->name = "ED<0>.TIM";
  write_file(disc.path / "FIL_GRP.VDD", sample_archive(grp));
  const tool_run r = run();
  EXPECT_EQ(r.status, 255);
  std::vector<std::string> want = sample_files();
  const auto from = std::find(want.begin(), want.end(), "ED00.BMP");
  const auto to = std::find(want.begin(), want.end(), "BOARD0_0.BMP");
  // Pictures listed before ED00.BMP stay expected, while those after it up to the boards are lost
  // with it. No error text is expected in this output, so the status alone shows the failure here.
  want.erase(from, to);
  EXPECT_EQ(after_answer(r.out), done_lines(want));
}

}  // namespace
