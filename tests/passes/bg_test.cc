/*
 * Runs ext_bg over small made-up discs and checks which pictures of the world, save, select, title
 * and ranking families it writes. Each test lays out sequence files with put_seq and picture
 * entries with put_grp, runs the pass and compares the printed lines, which show the entries taken
 * and their order. Pixels are then compared with the bytes put in, and palettes with a CLUT at a
 * fixed offset of a sequence file. A test that changes its disc midway calls vdd_closedir before
 * it puts the new files.
 */
#include "disc_fixture.h"
#include "passes/passes.h"

namespace {

using bg_test = disc_test;

// The CLUT blocks begin at these bytes of MAP_SEQ, SAVE_SEQ, CSEL_SEQ, DEMO_SEQ, RANK_SEQ.
constexpr std::size_t map_block = 7368, save_block = 12164, csel_block = 7192, demo_block = 16552,
                      rank_block = 5160;

// Characters are counted from 0, so WORLDU.TIM has its 'U' at 5 and WORLDXU.TIM at 6. One save
// picture is written: SAVEBG3.TIM could be read too, but is left alone once SAVEBG2.TIM has
// succeeded.
TEST_F(bg_test, world_and_save_pictures) {
  const bytes world = numbered(512 * 3, 1);
  const bytes save = numbered(352 * 2, 2);
  put_seq();
  put_grp({{"WORLDU.TIM", world},
           {"WORLDXU.TIM", numbered(512)},  // character 6 'U'
           {"WORLDD.TIM", numbered(512)},
           {"WORLDX.TIM", numbered(512)},      // character 5 X and character 6 '.': not read
           {"SAVEBG1.TIM", numbered(153601)},  // fails to read: the next one is tried
           {"SAVEBG2.TIM", save},
           {"SAVEBG3.TIM", numbered(352)}});
  std::string printed;
  EXPECT_EQ(run(ext_bg, printed), 0);
  EXPECT_EQ(printed, done_lines({"WORLDU.BMP", "WORLDXU.BMP", "WORLDD.BMP", "SAVEBG2.BMP"}));
  expect_picture(read_bmp("WORLDU.BMP"), 512, 3, {seq("MAP_SEQ.SEQ"), map_block},
                 [&](std::uint32_t x, std::uint32_t y) { return world[y * 512 + x]; });
  expect_picture(read_bmp("SAVEBG2.BMP"), 352, 2, {seq("SAVE_SEQ.SEQ"), save_block},
                 [&](std::uint32_t x, std::uint32_t y) { return save[y * 352 + x]; });
}

// The group opens at SELEBG.TIM, so X.TIM before it is no part of it, and the three records after
// it belong whatever their names are.
TEST_F(bg_test, the_select_group_is_four_records_by_position) {
  const bytes first = numbered(352 * 2, 3);
  const bytes other = numbered(256 * 2, 4);
  put_seq();
  put_grp({{"X.TIM", numbered(352)},
           {"SELEBG.TIM", first},
           {"OTHER1.TIM", other},
           {"SELEBG2.TIM", numbered(153601)},  // fails: its position is used up
           {"ANY3.TIM", numbered(256)},
           {"SELEBG4.TIM", numbered(352)}});  // past the group
  std::string printed;
  EXPECT_EQ(run(ext_bg, printed), 0);
  EXPECT_EQ(printed, done_lines({"SELEBG.BMP", "OTHER1.BMP", "ANY3.BMP"}));
  const bytes& csel = seq("CSEL_SEQ.SEQ");
  expect_picture(read_bmp("SELEBG.BMP"), 352, 2, {csel, csel_block},
                 [&](std::uint32_t x, std::uint32_t y) { return first[y * 352 + x]; });
  // A CLUT of 256 two-byte colours takes 512 bytes, so this is the block's second one, here with
  // colour 0 forced.
  expect_picture(read_bmp("OTHER1.BMP"), 256, 2, {csel, csel_block + 512, 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return other[y * 256 + x]; });

  // When the first of the group fails, the next is still written 256 wide; a group at the
  // end of the directory is shorter.
  vdd_closedir();
  std::filesystem::remove_all(out.path / "SELEBG.BMP");
  put_grp({{"SELEBG.TIM", numbered(153601)}, {"NEXT.TIM", other}});
  EXPECT_EQ(run(ext_bg, printed), 0);
  EXPECT_EQ(printed, done_lines({"NEXT.BMP"}));
  // The 512 bytes hold a whole row at 352 as well as at 256, so the width is what shows that the
  // record kept its second position.
  EXPECT_EQ(read_bmp("NEXT.BMP").width, 256u);
}

// The size alone picks the layout: 153600 is 320 * 480, 65536 is 256 * 256, and 14848 is 232 rows
// of 64 bytes with two pixels in each.
TEST_F(bg_test, title_pictures_by_their_size) {
  const bytes big = numbered(153600, 5);
  const bytes logo = numbered(65536, 6);
  const bytes push = numbered(14848, 7);
  put_seq();
  put_grp({{"TTL_A.TIM", big},
           {"TTL_B.TIM", logo},
           {"TTL_C.TIM", push},
           {"TTL_D.TIM", numbered(14849)}});  // no title size: read, not written
  std::string printed;
  EXPECT_EQ(run(ext_bg, printed), 0);
  EXPECT_EQ(printed, done_lines({"TTL_A.BMP", "TTL_B.BMP", "TTL_C.BMP"}));
  const bytes& demo = seq("DEMO_SEQ.SEQ");
  expect_picture(read_bmp("TTL_A.BMP"), 320, 480, {demo, demo_block + 512},
                 [&](std::uint32_t x, std::uint32_t y) { return big[y * 320 + x]; });
  expect_picture(read_bmp("TTL_B.BMP"), 256, 256, {demo, demo_block + 1024, 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return logo[y * 256 + x]; });
  // Four bits a pixel, the game's left pixel in the low half of its byte.
  const picture p = read_bmp("TTL_C.BMP");
  EXPECT_EQ(p.depth, 4u);
  expect_picture(p, 128, 232, {demo, demo_block + 1536, 16, true},
                 [&](std::uint32_t x, std::uint32_t y) {
                   // Pixel 5 of row 2 is in byte 2 * 64 + 5 / 2 = 130 and, being odd, in its high
                   // half.
                   const std::uint8_t b = push[y * 64 + x / 2];
                   return x % 2 == 0 ? b & 15 : b >> 4;
                 });
}

TEST_F(bg_test, ranking_pictures_by_their_name) {
  const bytes r2 = numbered(128 * 2, 8);
  const bytes rb = numbered(256 * 2, 9);
  const bytes rf = numbered(232 * 2, 10);
  put_seq();
  put_grp({{"RANK2B.TIM", r2},  // character 4 '2' wins over character 5 'B'
           {"RANK_B.TIM", rb},
           {"RANK_F.TIM", rf},
           {"RANK_X.TIM", numbered(512)}});
  std::string printed;
  EXPECT_EQ(run(ext_bg, printed), 0);
  EXPECT_EQ(printed, done_lines({"RANK2B.BMP", "RANK_B.BMP", "RANK_F.BMP"}));
  // The offset 1152 used for RANK_B.TIM is two CLUTs of 512 bytes and then 64 colours of 2 bytes:
  // 1024 + 128.
  const bytes& rank = seq("RANK_SEQ.SEQ");
  expect_picture(read_bmp("RANK2B.BMP"), 128, 2, {rank, rank_block},
                 [&](std::uint32_t x, std::uint32_t y) { return r2[y * 128 + x]; });
  // 64 colours into the block's third CLUT.
  expect_picture(read_bmp("RANK_B.BMP"), 256, 2, {rank, rank_block + 1152},
                 [&](std::uint32_t x, std::uint32_t y) { return rb[y * 256 + x]; });
  expect_picture(read_bmp("RANK_F.BMP"), 232, 2, {rank, rank_block, 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return rf[y * 232 + x]; });
}

TEST_F(bg_test, failures) {
  put_seq();
  put_grp({{"X.TIM", numbered(10)}});
  std::string printed;
  EXPECT_EQ(run(ext_bg, printed), 0);
  EXPECT_EQ(printed, "") << "a disc without these families is no error";

  vdd_closedir();
  // One byte short of a 512-byte row leaves a picture of no rows, which bmp_out refuses.
  // SAVEBG.TIM is sound, so its absence from the output shows that the pass stopped.
  put_grp({{"WORLDU.TIM", numbered(511)}, {"SAVEBG.TIM", numbered(352)}});
  EXPECT_EQ(run(ext_bg, printed), -1);
  EXPECT_EQ(printed, utf8_to_cp932("Error!  不正な引数が入力されました。in bmp_out\n"))
      << "a picture that cannot be written ends the pass";

  vdd_closedir();
  // The name given to put_seq is the file left out. The only picture here is a save picture, yet
  // the missing title palette ends the pass before it is written.
  put_seq({"DEMO_SEQ.SEQ"});
  put_grp({{"SAVEBG.TIM", numbered(352)}});
  EXPECT_EQ(run(ext_bg, printed), -1);
  EXPECT_EQ(printed, not_found("DEMO_SEQ.SEQ"));
  EXPECT_TRUE(files().empty());
}

}  // namespace
