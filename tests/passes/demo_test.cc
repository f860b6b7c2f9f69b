/*
 * Checks how ext_demo matches the entries whose names begin with OP or ED to a fixed table of
 * widths and CLUTs. A picture's row in the table depends on how many entries were read before it,
 * so the tests mix in entries that must not take a row and then look at the pictures after them.
 * Each test puts the files, runs the pass, and compares the printed lines before the BMP files.
 */
#include "disc_fixture.h"
#include "passes/passes.h"

namespace {

using demo_test = disc_test;

// Where CLUT s of palette file f (DEMO_A, DEMO_R, DEMO_S) lies in its sequence file.
std::size_t demo_clut(unsigned f, unsigned s) {
  // A slot is 256 colours of 2 bytes. Slot 2 of DEMO_R, for example, begins at 13100 + 512 * 2 =
  // 14124.
  const std::size_t block[] = {11444, 13100, 15344};
  return block[f] + 512 * s;
}

TEST_F(demo_test, rows_go_by_successful_reads_in_directory_order) {
  std::vector<vdd_item> items;
  for (int i = 0; i < 9; ++i) {
    items.push_back({(i % 2 ? "ED" : "OP") + std::to_string(i) + ".TIM", numbered(232 * 4, i)});
  }
  // Larger than the read buffer: it fails to read and takes no row.
  items.insert(items.begin() + 3, {"OPBIG.TIM", numbered(122881)});
  // XOP.TIM has OP in its name but not at the start, so it takes no row. The entry at index 3 went
  // in first; the other order would move it one place forward in the list.
  items.insert(items.begin() + 1, {"XOP.TIM", numbered(640)});
  put_seq();
  put_grp(items);
  std::string printed;
  EXPECT_EQ(run(ext_demo, printed), 0);
  EXPECT_EQ(printed, done_lines({"OP0.BMP", "ED1.BMP", "OP2.BMP", "ED3.BMP", "OP4.BMP", "ED5.BMP",
                                 "OP6.BMP", "ED7.BMP", "OP8.BMP"}));

  // Row 0: 320 wide, colour 0 kept, DEMO_A slot 0.
  const bytes p0 = numbered(232 * 4, 0);
  // At 320 wide, 928 bytes make 2 rows, and the 288 bytes left over are dropped.
  expect_picture(read_bmp("OP0.BMP"), 320, 2, {seq("DEMO_A.SEQ"), demo_clut(0, 0)},
                 [&](std::uint32_t x, std::uint32_t y) { return p0[y * 320 + x]; });
  // Row 6 (320, DEMO_R slot 2) goes to the seventh picture that reads, row 7 (232, DEMO_R
  // slot 3, colour 0 forced) to the eighth.
  const bytes p6 = numbered(232 * 4, 6);
  expect_picture(read_bmp("OP6.BMP"), 320, 2, {seq("DEMO_R.SEQ"), demo_clut(1, 2)},
                 [&](std::uint32_t x, std::uint32_t y) { return p6[y * 320 + x]; });
  const bytes p7 = numbered(232 * 4, 7);
  expect_picture(read_bmp("ED7.BMP"), 232, 4, {seq("DEMO_R.SEQ"), demo_clut(1, 3), 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return p7[y * 232 + x]; });
  // Row 8: 256 wide, DEMO_R slot 4; 928 bytes give three whole rows.
  const bytes p8 = numbered(232 * 4, 8);
  expect_picture(read_bmp("OP8.BMP"), 256, 3, {seq("DEMO_R.SEQ"), demo_clut(1, 4), 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return p8[y * 256 + x]; });
}

// The 32nd entry has no row and is left out without an error. The 1024 bytes are no multiple of
// some widths: at 152 they give 6 rows, and 112 bytes are dropped.
TEST_F(demo_test, writes_at_most_31_pictures_with_the_table_widths) {
  std::vector<vdd_item> items;
  for (int i = 0; i < 32; ++i) items.push_back({"OP" + std::to_string(i), numbered(1024)});
  put_seq();
  put_grp(items);
  std::string printed;
  EXPECT_EQ(run(ext_demo, printed), 0);
  EXPECT_EQ(files().size(), 31u);
  const std::uint32_t widths[31] = {320, 320, 320, 320, 320, 320, 320, 232, 256, 256, 232,
                                    160, 256, 152, 144, 144, 512, 512, 176, 320, 256, 320,
                                    320, 320, 320, 320, 320, 320, 320, 320, 320};
  for (int i = 0; i < 31; ++i) {
    SCOPED_TRACE(i);
    const picture p = read_bmp("OP" + std::to_string(i) + ".BMP");
    EXPECT_EQ(p.width, widths[i]);
    EXPECT_EQ(p.height, 1024 / widths[i]);
  }
  // Rows 16 and 17 share DEMO_S slot 9.
  EXPECT_EQ(read_bmp("OP17.BMP").palette, read_bmp("OP16.BMP").palette);
  // Two equal palettes could both come from a wrong slot, so one colour is also compared with the
  // sequence file.
  EXPECT_EQ(read_bmp("OP16.BMP").palette[5], clut_rgb(seq("DEMO_S.SEQ"), demo_clut(2, 9), 5));
}

TEST_F(demo_test, failures) {
  put_seq();
  put_grp({{"F_X.TIM", numbered(12288)}});
  std::string printed;
  EXPECT_EQ(run(ext_demo, printed), -1);
  EXPECT_EQ(printed, not_found("demo")) << "no demo picture";

  vdd_closedir();
  // OP0.TIM is exactly one row of 320, OP1.TIM is one byte short of it, and OP2.TIM would be good
  // but is not reached.
  put_grp({{"OP0.TIM", numbered(320)}, {"OP1.TIM", numbered(319)}, {"OP2.TIM", numbered(640)}});
  EXPECT_EQ(run(ext_demo, printed), -1);
  EXPECT_EQ(printed, done_lines({"OP0.BMP"}) +
                         utf8_to_cp932("Error!  不正な引数が入力されました。in bmp_out\n"))
      << "an entry shorter than its row ends the pass";

  vdd_closedir();
  // The picture of the run before has to go, or the check for an empty folder below would find it.
  std::filesystem::remove("OP0.BMP");
  put_seq({"DEMO_S.SEQ"});
  EXPECT_EQ(run(ext_demo, printed), -1);
  EXPECT_EQ(printed, not_found("DEMO_S.SEQ"));
  EXPECT_TRUE(files().empty());
}

}  // namespace
