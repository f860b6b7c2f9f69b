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

// A face CLUT has 64 colours: those of 0x0000 are transparent in a PNG with alpha; the
// table's entries past them are opaque, whatever the bytes after the CLUT hold.
TEST_F(face_test, png_alpha_takes_the_64_colours_of_the_clut) {
  bytes clut(512, 0);
  for (std::size_t i = 0; i < 64; ++i) {
    const auto v = static_cast<std::uint16_t>(0x0421 * (i % 31 + 1));
    clut[2 * i] = static_cast<std::uint8_t>(v);
    clut[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  for (std::size_t i : {0u, 40u, 63u}) clut[2 * i] = clut[2 * i + 1] = 0;
  clut[3] = 0x80;  // colour 1: 0x8000, drawn
  pic_dest with_alpha;
  with_alpha.png = with_alpha.alpha = true;
  pal0_flag = 1;
  char name[16] = "F_A.TIM";
  const bytes sheet = numbered(12288 + 9216);
  std::string printed = capture_stdout([&] {
    EXPECT_EQ(face_out(with_alpha, {}, name, clut.data(), sheet.data(), 12288 + 9216), 0);
  });
  EXPECT_EQ(printed, done_lines({"F_A_0.PNG", "F_A_1.PNG"}));
  std::vector<std::uint8_t> want(256, 255);
  want[0] = want[40] = want[63] = 0;
  for (const char* f : {"F_A_0.PNG", "F_A_1.PNG"}) {
    SCOPED_TRACE(f);
    const std::vector<png_chunk> chunks = png_chunks(read_file(f));
    ASSERT_GE(chunks.size(), 3u);
    ASSERT_EQ(chunks[2].type, "tRNS");
    EXPECT_EQ(chunks[2].data, want);
    EXPECT_EQ(chunks[1].data[0], 1) << "colour 0 forced as ever";
  }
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
