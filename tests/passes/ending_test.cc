/*
 * Checks the two stages of ext_ending, the boards and then the ending pictures, and the in-place
 * re-layout scr_unpack that splits their wide rasters into pages. source_of states the expected
 * layout byte by byte, and the first test holds scr_unpack to it. The other tests put sequence
 * files and entries on a disc, run the pass, and compare the printed lines, the pixels and the
 * CLUTs of STAFF.SEQ. Their pixel formulas restate the same layouts from the side of the finished
 * picture.
 */
#include "disc_fixture.h"
#include "passes/passes.h"

namespace {

// This is 648 * 240, the largest raster used here. An entry one byte longer fails to read as a
// board.
constexpr std::size_t raster_size = 155520;

// Where byte pos of the buffer comes from after the re-layout of code, as the game's
// rasters are defined: a source offset in the raster as read, -1 for colour 0, or -2 for a
// byte that keeps its old contents.
long source_of(char code, std::size_t pos) {
  // A page of 320 * 240 is 76800 bytes, so x and y are the place within a page, and the ranges
  // tested below tell which page it is.
  const auto y = static_cast<long>(pos % 76800 / 320);
  const auto x = static_cast<long>(pos % 320);
  switch (code) {
    case '0':
      // Each 512-byte source row holds 172 bytes for the first page, then the second page in two
      // pieces.
      if (pos < 76800) return x < 172 ? y * 512 + x : -1;
      // Bytes 252 to 255 of the source row are skipped: x = 79 comes from 172 + 79 = 251, and x =
      // 80 from 256.
      if (pos < 153600) return x < 80 ? y * 512 + 172 + x : y * 512 + 256 + (x - 80);
      return -2;
    case 'N':
      // The same four bytes are skipped in a 404-byte row: x = 251 comes from 251, and x = 252
      // from 256. The page ends at source byte 323 of the row, and the rest of the row is unused.
      if (pos < 76800) return x < 252 ? y * 404 + x : y * 404 + 256 + (x - 252);
      return -2;
    case 'O':
      if (pos < 76800) return x < 252 ? y * 648 + x : y * 648 + 256 + (x - 252);
      // The second page starts at byte 324 of the row and has its own gap: x = 183 comes from 507,
      // and x = 184 from 512. Its last column is byte 647, the end of the row.
      if (pos < 153600) return x < 184 ? y * 648 + 324 + x : y * 648 + 512 + (x - 184);
      return -2;
    case '8':
      return -2;
    default: {
      // Other codes cut 512-byte rows into two pages of 256 * 256, so the page arithmetic differs
      // from that above. Position 66000 is 464 bytes into the second page, row 1 and column 208,
      // and comes from 512 + 256 + 208 = 976.
      const auto sy = static_cast<long>(pos % 65536 / 256);
      const auto sx = static_cast<long>(pos % 256);
      if (pos < 65536) return sy * 512 + sx;
      if (pos < 131072) return sy * 512 + 256 + sx;
      return -2;
    }
  }
}

TEST(scr_unpack, rebuilds_each_raster_layout) {
  const bytes raster = numbered(raster_size, 5);
  for (char code : {'0', 'N', 'O', '8', '1', '7', 'Z'}) {
    SCOPED_TRACE(code);
    // The work is done in place, so the expected bytes must come from the untouched raster. A step
    // that overwrote source bytes before using them would show up as a mismatch.
    bytes buf = raster;
    EXPECT_EQ(scr_unpack(buf.data(), code), 0);
    int wrong = 0;
    // The loop gives up after five wrong bytes, since one wrong row length would otherwise report
    // nearly the whole buffer.
    for (std::size_t pos = 0; pos < raster_size && wrong < 5; ++pos) {
      const long from = source_of(code, pos);
      const std::uint8_t want = from == -1   ? 0
                                : from == -2 ? raster[pos]
                                             : raster[static_cast<std::size_t>(from)];
      if (buf[pos] != want) {
        ADD_FAILURE() << "byte " << pos << " is " << int{buf[pos]} << ", not " << int{want};
        ++wrong;
      }
    }
  }
}

using ending_test = disc_test;

// Board colours are picked by number: CLUT 3, for instance, begins at 9560 + 512 * 3 = 11096.
constexpr std::size_t board_clut(unsigned c) {
  return 9560 + 512 * c;
}
// These CLUTs are handed out in the order pictures are written, not by the digit in the name.
constexpr std::size_t ending_clut(unsigned k) {
  return 24916 + 512 * k;
}

// A BMP name gives the row and then the CLUT. The first half has the digit of the entry and the
// second half the next digit, so BOARD3.SCR gives BOARD3_3, BOARD3_4 and BOARD3_6 and then
// BOARD4_4.
TEST_F(ending_test, boards_give_both_halves_in_their_colours) {
  const bytes b0 = numbered(122880, 1);
  const bytes b3 = numbered(131072, 3);
  const bytes b8 = numbered(65536, 8);
  put_seq();
  put_grp({{"BOARD0.SCR", b0},
           {"BOARD12.SCR", numbered(131072)},  // character 6 is no '.'
           {"BOARD3.SCR", b3},
           {"BOARD9.SCR", numbered(131072)},  // no row 9 or 10: not a board
           {"BOARDP.SCR", numbered(131072)},
           {"BOARD8.SCR", b8},
           {"TRUTH0.TIM", numbered(160)}});
  std::string printed;
  // TRUTH0.TIM is written, but a picture with '0' as character 5 does not count, so the pass still
  // reports that it found no ending.
  EXPECT_EQ(run(ext_ending, printed), -1);  // no ending picture that counts
  EXPECT_EQ(printed, done_lines({"BOARD0_0.BMP", "BOARD1_1.BMP", "BOARD3_3.BMP", "BOARD3_4.BMP",
                                 "BOARD3_6.BMP", "BOARD4_4.BMP", "BOARD8_8.BMP", "BOARD8_6.BMP",
                                 "TRUTH0.BMP"}) +
                         not_found("ending"));
  const bytes& staff = seq("STAFF.SEQ");
  // Row 0: the first page's columns 172 to 319 are colour 0; the second page is whole.
  expect_picture(read_bmp("BOARD0_0.BMP"), 320, 240, {staff, board_clut(0)},
                 [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
                   return x < 172 ? b0[y * 512 + x] : 0;
                 });
  expect_picture(read_bmp("BOARD1_1.BMP"), 320, 240, {staff, board_clut(1)},
                 [&](std::uint32_t x, std::uint32_t y) {
                   // From column 80 on, the source is 256 + (x - 80), which is 176 + x.
                   return x < 80 ? b0[y * 512 + 172 + x] : b0[y * 512 + 176 + x];
                 });
  // Row 3: the left halves of 512-byte rows in CLUTs 3, 4 and 6; the right half in CLUT 4.
  for (unsigned c : {3u, 4u, 6u}) {
    expect_picture(read_bmp("BOARD3_" + std::to_string(c) + ".BMP"), 256, 256,
                   {staff, board_clut(c)},
                   [&](std::uint32_t x, std::uint32_t y) { return b3[y * 512 + x]; });
  }
  expect_picture(read_bmp("BOARD4_4.BMP"), 256, 256, {staff, board_clut(4)},
                 [&](std::uint32_t x, std::uint32_t y) { return b3[y * 512 + 256 + x]; });
  // Row 8: the data as read, one half only.
  expect_picture(read_bmp("BOARD8_6.BMP"), 256, 256, {staff, board_clut(6)},
                 [&](std::uint32_t x, std::uint32_t y) { return b8[y * 256 + x]; });
}

// The oversized BOARD1.SCR uses up none of the five places, so the entries 1, 2, 4, 5 and 7 are
// all unpacked and BOARD3.SCR is the sixth.
TEST_F(ending_test, at_most_five_boards_and_a_failed_read_does_not_count) {
  put_seq();
  std::vector<vdd_item> items = {{"BOARD1.SCR", numbered(155521)}};  // too large to read
  for (char c : {'1', '2', '4', '5', '7', '3'}) {
    items.push_back({std::string("BOARD") + c + ".SCR", numbered(131072)});
  }
  items.push_back({"TRUTH1.BTX", numbered(96960)});
  put_grp(items);
  std::string printed;
  EXPECT_EQ(run(ext_ending, printed), 0);
  // BOARD2_2 is listed twice because it is both the second half of board 1 and the first half of
  // board 2; BOARD2_6 and BOARD5_5 repeat for the same reason.
  EXPECT_EQ(printed, done_lines({"BOARD1_1.BMP", "BOARD2_2.BMP", "BOARD2_6.BMP", "BOARD2_2.BMP",
                                 "BOARD2_6.BMP", "BOARD3_3.BMP", "BOARD3_4.BMP", "BOARD3_6.BMP",
                                 "BOARD4_4.BMP", "BOARD5_5.BMP", "BOARD5_5.BMP", "BOARD6_6.BMP",
                                 "BOARD6_3.BMP", "BOARD6_5.BMP", "BOARD7_7.BMP", "BOARD7_6.BMP",
                                 "BOARD8_8.BMP", "BOARD8_6.BMP", "TRUTH1.BMP"}));
}

TEST_F(ending_test, ending_pictures_take_cluts_in_the_order_written) {
  // The 487 bytes are three rows of 160 and 7 bytes over. The other two sizes are 648 * 240 and
  // 404 * 240, and the size decides which re-layout is used.
  const bytes t0 = numbered(160 * 3 + 7, 10);
  const bytes o = numbered(155520, 11);
  const bytes n = numbered(96960, 12);
  put_seq();
  put_grp({{"TRUTH0A.TIM", t0},
           {"TRUTH5.BTX", numbered(96961)},  // no known size: no picture, no CLUT
           {"TRUTH1.TIM", numbered(96960)},  // not .BTX
           {"TRUTH1.BTX", o},
           {"TRUTH4.BTX", numbered(200000)},  // fails to read
           {"TRUTH7.BTX", n}});
  std::string printed;
  EXPECT_EQ(run(ext_ending, printed), 0);
  // Four pictures are written from three entries, so they take CLUTs 0 to 3. The entries that give
  // no picture leave no gap in the numbering.
  EXPECT_EQ(printed, done_lines({"TRUTH0A.BMP", "TRUTH1.BMP", "TRUTH2.BMP", "TRUTH7.BMP"}));
  const bytes& staff = seq("STAFF.SEQ");
  // Character 5 '0': 160 wide as read, colour 0 forced, ending CLUT 0; a partial row dropped.
  expect_picture(read_bmp("TRUTH0A.BMP"), 160, 3, {staff, ending_clut(0), 256, true},
                 [&](std::uint32_t x, std::uint32_t y) { return t0[y * 160 + x]; });
  expect_picture(read_bmp("TRUTH1.BMP"), 320, 240, {staff, ending_clut(1)},
                 [&](std::uint32_t x, std::uint32_t y) {
                   return x < 252 ? o[y * 648 + x] : o[y * 648 + 4 + x];
                 });
  // The second picture of a 648-byte raster, in the next CLUT, named with character 5 + 1.
  expect_picture(read_bmp("TRUTH2.BMP"), 320, 240, {staff, ending_clut(2)},
                 [&](std::uint32_t x, std::uint32_t y) {
                   // From column 184 on, the source is 512 + (x - 184), which is 328 + x.
                   return x < 184 ? o[y * 648 + 324 + x] : o[y * 648 + 328 + x];
                 });
  expect_picture(read_bmp("TRUTH7.BMP"), 320, 240, {staff, ending_clut(3)},
                 [&](std::uint32_t x, std::uint32_t y) {
                   return x < 252 ? n[y * 404 + x] : n[y * 404 + 4 + x];
                 });
}

TEST_F(ending_test, five_counted_ending_pictures_end_the_stage) {
  std::vector<vdd_item> items;
  for (int i = 0; i < 6; ++i)
    items.push_back({"TRUTH" + std::to_string(i + 1) + ".BTX", numbered(96960)});
  // Other tests show this entry written although it does not count. Here it comes after the fifth
  // counted picture and is not reached.
  items.push_back({"TRUTH0.TIM", numbered(160)});
  put_seq();
  put_grp(items);
  std::string printed;
  EXPECT_EQ(run(ext_ending, printed), 0);
  EXPECT_EQ(printed,
            done_lines({"TRUTH1.BMP", "TRUTH2.BMP", "TRUTH3.BMP", "TRUTH4.BMP", "TRUTH5.BMP"}));
}

TEST_F(ending_test, no_clut_is_taken_from_past_staff_seq) {
  // Thirteen ending CLUTs fit; the fourteenth picture has none and is not written.
  std::vector<vdd_item> items;
  // With '0' as character 5 these pictures do not count, so the limit of five does not stop them
  // and the CLUTs can run out.
  for (int i = 0; i < 14; ++i) items.push_back({"TRUTH0" + std::to_string(i), numbered(160)});
  put_seq();
  put_grp(items);
  std::string printed;
  EXPECT_EQ(run(ext_ending, printed), -1);
  EXPECT_EQ(files().size(), 13u);
  EXPECT_EQ(printed.find("TRUTH013"), std::string::npos);
  EXPECT_TRUE(printed.ends_with(not_found("ending")));
  // The last CLUT used begins at 24916 + 512 * 12 = 31060. Colour 7 is compared because colour 0
  // is forced in these pictures.
  EXPECT_EQ(read_bmp("TRUTH012.BMP").palette[7], clut_rgb(seq("STAFF.SEQ"), ending_clut(12), 7));
}

TEST_F(ending_test, a_failure_in_the_boards_skips_the_endings) {
  put_seq();
  put_grp({{"BOARD1.SCR", numbered(131072)}, {"TRUTH1.BTX", numbered(96960)}});
  // A directory with the picture's name makes opening the file fail. BOARD1_1 is already written
  // by then, and TRUTH1.BTX, good in itself, is never tried.
  std::filesystem::create_directory("BOARD2_2.BMP");  // cannot be written
  std::string printed;
  EXPECT_EQ(run(ext_ending, printed), -1);
  EXPECT_EQ(printed, done_lines({"BOARD1_1.BMP"}) +
                         utf8_to_cp932("Error!  ファイルの書き込みに失敗しました。in bmp_out\n"));

  vdd_closedir();
  // Without STAFF.SEQ neither stage has colours, so its absence is all the pass reports.
  put_seq({"STAFF.SEQ"});
  EXPECT_EQ(run(ext_ending, printed), -1);
  EXPECT_EQ(printed, not_found("STAFF.SEQ"));
}

}  // namespace
