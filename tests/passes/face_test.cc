#include "disc_fixture.h"
#include "passes/passes.h"

namespace {

using face_test = disc_test;

constexpr std::uint32_t clut0 = 7344;  // face CLUT k lies at 7344 + 128 k of MESC_SEQ.SEQ

TEST_F(face_test, cuts_sheets_into_pictures_with_one_clut_each) {
  const bytes full = numbered(58368, 1);
  const bytes ragged = numbered(12288 + 9216 + 1, 2);  // ends inside its third picture
  const bytes plain = numbered(12288, 3);
  put_seq();
  put_grp({{"F_FULL.TIM", full},
           {"OP00.TIM", numbered(100)},
           {"F_RAGGED.X", ragged},
           {"F_SHORT.TIM", numbered(12287)},  // less than one picture: skipped, takes no CLUT
           {"F_NODOT", plain}});
  std::string printed;
  EXPECT_EQ(run(ext_face, printed), 0);
  EXPECT_EQ(printed, done_lines({"F_FULL_0.BMP", "F_FULL_1.BMP", "F_FULL_2.BMP", "F_FULL_3.BMP",
                                 "F_FULL_4.BMP", "F_FULL_5.BMP", "F_RAGGED_0.BMP", "F_RAGGED_1.BMP",
                                 "F_RAGGED_2.BMP", "F_NODOT_0.BMP"}));
  const bytes& mesc = seq("MESC_SEQ.SEQ");

  // The third picture of a sheet: 96 x 96 from byte 12288 + 9216 on.
  expect_picture(read_bmp("F_FULL_2.BMP"), 96, 96, {mesc, clut0, 64},
                 [&](std::uint32_t x, std::uint32_t y) { return full[21504 + y * 96 + x]; });
  expect_picture(read_bmp("F_FULL_0.BMP"), 128, 96, {mesc, clut0, 64},
                 [&](std::uint32_t x, std::uint32_t y) { return full[y * 128 + x]; });
  // Only the first byte of the ragged sheet's last picture is data; the rest is colour 0.
  expect_picture(read_bmp("F_RAGGED_2.BMP"), 96, 96, {mesc, clut0 + 128, 64},
                 [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
                   return x == 0 && y == 0 ? ragged[21504] : 0;
                 });
  const picture last = read_bmp("F_NODOT_0.BMP");
  expect_picture(last, 128, 96, {mesc, clut0 + 256, 64},
                 [&](std::uint32_t x, std::uint32_t y) { return plain[y * 128 + x]; });
}

TEST_F(face_test, writes_at_most_26_sheets) {
  std::vector<vdd_item> items;
  for (int i = 0; i < 27; ++i) items.push_back({"F_" + std::to_string(i), numbered(12288)});
  put_seq();
  put_grp(items);
  std::string printed;
  EXPECT_EQ(run(ext_face, printed), 0);
  EXPECT_EQ(files().size(), 26u);
  EXPECT_TRUE(printed.ends_with("done > F_25_0.BMP\n"));
}

TEST_F(face_test, a_refused_name_ends_the_pass_silently) {
  put_seq();
  put_grp({{"F_OK.TIM", numbered(12288)},
           {"F_TOOLONG.TIM", numbered(12288)},  // a base of 9 characters
           {"F_LATER.TIM", numbered(12288)}});
  std::string printed;
  EXPECT_EQ(run(ext_face, printed), -1);
  EXPECT_EQ(printed, done_lines({"F_OK_0.BMP"}));
}

TEST_F(face_test, failures_before_any_picture) {
  put_seq();
  put_grp({{"OP00.TIM", numbered(100)}});
  std::string printed;
  EXPECT_EQ(run(ext_face, printed), -1);
  EXPECT_EQ(printed, not_found("face")) << "no sheet on the disc";

  vdd_closedir();
  put_seq({"MESC_SEQ.SEQ"});
  put_grp({{"F_OK.TIM", numbered(12288)}});
  EXPECT_EQ(run(ext_face, printed), -1);
  EXPECT_EQ(printed, not_found("MESC_SEQ.SEQ"));
  EXPECT_TRUE(files().empty());
}

}  // namespace
