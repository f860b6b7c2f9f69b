/*
 * Tests the palette conversions, the nibble swap, the name check and img_out, which turns CLUT and
 * pixel data into a picture file. The helpers are called directly on small arrays with sentinel
 * bytes, so writes past the end or after a refusal show. The img_out tests run in a scratch
 * folder, read the written file back and compare sizes, header fields, PNG chunks or decoded
 * pixels. pal0_flag is a global that pal_conv reads, so tests that set it put it back to 0,
 * directly or through the fixture.
 */
#include "bitmap/emit.h"

#include <cstring>
#include <fstream>

#include "bitmap/palette.h"
#include "harness.h"
#include "pictures.h"

#ifdef QF_HAVE_STB
#include <stb/stb_image.h>
#endif

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the value from the highest byte down, so the bytes 36 04 00 00 give 0x436, which is 1078.
// The cast matters where char is signed: a byte of 0x80 or more would otherwise set all the bits
// above it. The caller must see to it that f holds four bytes from at.
std::uint32_t le32(const std::string& f, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(f[at + i]);
  return v;
}

// A PlayStation colour from 5-bit components.
std::uint16_t psx(unsigned r, unsigned g, unsigned b) {
  // psx(1, 2, 3) is 1 | 64 | 3072, or 0x0C41. Components up to 31 leave bit 15 clear.
  return static_cast<std::uint16_t>(r | g << 5 | b << 10);
}

// Stores each colour low byte first, so 0x7C00 becomes the bytes 00 7C.
std::vector<std::uint8_t> clut_of(const std::vector<std::uint16_t>& colours) {
  std::vector<std::uint8_t> c;
  for (std::uint16_t v : colours) {
    c.push_back(static_cast<std::uint8_t>(v));
    c.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return c;
}

TEST(col_conv, takes_five_bits_per_channel_times_eight) {
  // The channels stand in the order col_conv writes them: blue, green, red. psx(1, 2, 3) therefore
  // gives 24, 16, 8. Bit 15 does not affect the result, so 32768 comes out black and 0xFFFF the
  // same as 32767.
  struct colour_case {
    std::uint16_t colour;
    std::uint8_t b, g, r;
  };
  const colour_case cases[] = {
      {32767, 248, 248, 248},  {32768, 0, 0, 0},    {31, 0, 0, 248},
      {0x03E0, 0, 248, 0},     {0x7C00, 248, 0, 0}, {psx(1, 2, 3), 24, 16, 8},
      {0xFFFF, 248, 248, 248}, {0, 0, 0, 0},
  };
  for (const colour_case& c : cases) {
    SCOPED_TRACE(c.colour);
    // 7 is no multiple of 8, so a byte still holding it was not written by the conversion.
    std::uint8_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(col_conv(c.colour, out), 0);
    EXPECT_EQ(out[0], c.b);
    EXPECT_EQ(out[1], c.g);
    EXPECT_EQ(out[2], c.r);
    EXPECT_EQ(out[3], 7) << "col_conv writes three bytes";
  }
  EXPECT_EQ(col_conv(1, nullptr), -501);
}

TEST(pal_conv, converts_every_colour_and_forces_colour_0_while_flagged) {
  const auto clut = clut_of({32767, psx(31, 0, 0), psx(0, 31, 0), psx(0, 0, 31)});
  for (std::uint8_t flag : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(flag));
    pal0_flag = flag;
    // Four bytes for each of four colours, plus one guard byte that must still be 0xEE afterwards.
    std::vector<std::uint8_t> table(4 * 4 + 1, 0xEE);
    EXPECT_EQ(pal_conv(clut.data(), table.data(), 4), 0);
    // Colour 0 is 32767, which converts to 248 in each channel. With the flag set, 1, 1, 1
    // replaces it whatever the CLUT holds. The fourth byte is 0 both times.
    const std::vector<std::uint8_t> first =
        flag ? std::vector<std::uint8_t>{1, 1, 1, 0} : std::vector<std::uint8_t>{248, 248, 248, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin(), table.begin() + 4), first);
    // Red, green and blue follow as blue-green-red-zero entries that are the same under both flag
    // values, so the flag reaches entry 0 alone.
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin() + 4, table.end()),
              std::vector<std::uint8_t>({0, 0, 248, 0, 0, 248, 0, 0, 248, 0, 0, 0, 0xEE}));
  }
  pal0_flag = 0;
  std::uint8_t t[4] = {9, 9, 9, 9};
  // A count of 0 and a null pointer on either side are refused with -501, and t keeps its 9
  // because nothing is written before the refusal.
  EXPECT_EQ(pal_conv(clut.data(), t, 0), -501);
  EXPECT_EQ(pal_conv(nullptr, t, 1), -501);
  EXPECT_EQ(pal_conv(clut.data(), nullptr, 1), -501);
  EXPECT_EQ(t[0], 9);
}

// Only a colour whose 16 bits are all 0 is never drawn; bit 15 alone (semi-transparent
// black) is drawn, and so is any colour with a bit of either byte set.
TEST(pal_alpha, only_colour_0x0000_is_transparent_whatever_pal0_flag_says) {
  struct alpha_case {
    std::uint16_t colour;
    std::uint8_t alpha;
  };
  // 0x0000 stands at two places, which makes the expected count 2. 0x0001 and 0x0100 each set a
  // bit in one byte only, so a check that looked at a single byte would fail on one of them.
  const alpha_case cases[] = {{0x0000, 0},   {0x8000, 255}, {0x0001, 255}, {0x0100, 255},
                              {0x7FFF, 255}, {0xFFFF, 255}, {0x0000, 0},   {0x7C00, 255}};
  std::vector<std::uint16_t> colours;
  for (const alpha_case& c : cases) colours.push_back(c.colour);
  const auto clut = clut_of(colours);
  for (std::uint8_t flag : {0, 1}) {
    // Without the cast the flag would be streamed as a character, not as a number.
    SCOPED_TRACE(static_cast<int>(flag));
    pal0_flag = flag;
    std::vector<std::uint8_t> alpha(colours.size() + 1, 0xEE);
    EXPECT_EQ(pal_alpha(clut.data(), alpha.data(), static_cast<std::uint32_t>(colours.size())), 2)
        << "the count of transparent colours";
    for (std::size_t i = 0; i < colours.size(); ++i) {
      EXPECT_EQ(alpha[i], cases[i].alpha) << "colour " << std::hex << cases[i].colour;
    }
    EXPECT_EQ(alpha.back(), 0xEE) << "nothing past count";
  }
  pal0_flag = 0;
  // With no transparent colour the return value is 0, which a caller can tell from the -501 of a
  // refused call.
  const auto opaque = clut_of({0x8000, 1});
  std::uint8_t a[2] = {9, 9};
  EXPECT_EQ(pal_alpha(opaque.data(), a, 2), 0);
  EXPECT_EQ(a[0], 255);
  // Puts the sentinel back, so the last check shows that the refused calls wrote nothing.
  a[0] = 9;
  EXPECT_EQ(pal_alpha(clut.data(), a, 0), -501);
  EXPECT_EQ(pal_alpha(nullptr, a, 1), -501);
  EXPECT_EQ(pal_alpha(clut.data(), nullptr, 1), -501);
  EXPECT_EQ(a[0], 9);
}

TEST(nib_swap, swaps_the_halves_of_the_bytes_holding_the_pixels) {
  std::uint8_t b[6] = {0x12, 0xAB, 0x0F, 0xF0, 0x34, 0x56};
  EXPECT_EQ(nib_swap(b, 7), 0);  // 7 pixels live in 4 bytes
  // The fourth byte is swapped whole although the seventh pixel fills only half of it: 0xF0
  // becomes 0x0F. The fifth and sixth bytes lie past the pixels and stay as they were.
  const std::uint8_t want[6] = {0x21, 0xBA, 0xF0, 0x0F, 0x34, 0x56};
  EXPECT_EQ(std::memcmp(b, want, 6), 0);
  EXPECT_EQ(nib_swap(b, 0), -501);
  EXPECT_EQ(nib_swap(nullptr, 2), -501);
  // Still the value of the first swap; a refused call that swapped anyway would have turned it
  // back to 0x12.
  EXPECT_EQ(b[0], 0x21);
}

TEST(name_chk, accepts_short_printable_names_that_open_files) {
  // limit counts the closing NUL: 11 characters pass with a limit of 12, and 12 characters do not.
  // A name that is not acceptable gives -1, a null pointer -501.
  struct name_case {
    const char* name;
    std::uint32_t limit;
    std::int32_t want;
  };
  // Windows device names are refused in either case, judged by the part before the first dot with
  // trailing spaces dropped, so "PRN  .A.B" fails. "A.CON", " CON", "COM0" and "COM10" do not
  // match and pass. Control characters, 0x7F and the bytes above it are refused too, so a Japanese
  // name fails at its first byte.
  const name_case cases[] = {
      {"ABCDEFGHIJK", 12, 0}, {"ABCDEFGHIJKL", 12, -1},
      {"ABCDEFGH", 9, 0},     {"ABCDEFGHI", 9, -1},
      {"", 12, -1},           {"A", 12, 0},
      {"A B.C~", 12, 0},      {"A\"B", 12, -1},
      {"A*B", 12, -1},        {"A/B", 12, -1},
      {"A:B", 12, -1},        {"A<B", 12, -1},
      {"A>B", 12, -1},        {"A?B", 12, -1},
      {"A\\B", 12, -1},       {"A|B", 12, -1},
      {"A\x1F", 12, -1},      {"A\x7F", 12, -1},
      {"\x82\x60", 12, -1},   {"\xFF", 12, -1},
      {"CON", 12, -1},        {"con", 12, -1},
      {"Nul ", 12, -1},       {"AUX.X", 12, -1},
      {"PRN  .A.B", 12, -1},  {"COM1", 12, -1},
      {"lpt9", 12, -1},       {"COM0", 12, 0},
      {"COM10", 12, 0},       {"CONX", 12, 0},
      {"XCON", 12, 0},        {"LPT", 12, 0},
      {"A.CON", 12, 0},       {" CON", 12, 0},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.name << "\" limit " << c.limit);
    EXPECT_EQ(name_chk(c.name, c.limit), c.want);
  }
  EXPECT_EQ(name_chk(nullptr, 12), -501);
  // The walk stops at the limit: bytes beyond it are never read.
  const char unterminated[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(name_chk(unterminated, 4), -1);
}

// dest refers to the working folder, so each test moves into its own scratch folder first and
// TearDown moves back before dir is destroyed. field stands for the 16-byte entry name that
// img_out edits in place, which is why the tests look at it after the call.
class img_out_test : public testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    fs::current_path(dir.path);
    pal0_flag = 0;
  }
  void TearDown() override {
    fs::current_path(old);
    pal0_flag = 0;
  }
  // Emits an 8-bit picture under a name, returning the result and what was printed.
  std::int32_t emit(const char* name, std::uint32_t width, std::uint32_t size,
                    std::int16_t depth = 8, std::string* printed = nullptr) {
    // Zeroing first gives shorter names their NUL and removes what the last call left. A name of
    // 16 characters fills the field and has no NUL at all.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, std::min<std::size_t>(std::strlen(name), sizeof field));
    // At least one byte is kept, so a size of 0 still comes with a usable pointer and the call is
    // judged by its size, not by missing pixels.
    pixels.assign(std::max<std::uint32_t>(size, 1), 0x21);
    std::int32_t r = 0;
    const std::string out = capture_stdout(
        [&] { r = img_out(dest, {}, field, clut.data(), pixels.data(), width, size, depth); });
    if (printed != nullptr) *printed = out;
    return r;
  }
  // 256 colours of two bytes each, all 0x0000 until a test sets others.
  std::vector<std::uint8_t> clut = std::vector<std::uint8_t>(512, 0);
  std::vector<std::uint8_t> pixels;
  char field[16];
  const pic_dest dest;  // the working folder, as BMP files
  scratch_dir dir;
  fs::path old;
};

TEST_F(img_out_test, names_the_file_after_the_entry) {
  // The last dot and what follows give way to .BMP, so "A.B.C" becomes "A.B.BMP". Eleven
  // characters are the longest stem: with the four of the extension and the NUL they fill the 16
  // bytes of the field exactly.
  struct naming {
    const char* entry;
    const char* file;  // nullptr: refused
  };
  const naming cases[] = {
      {"ABCD.XYZ", "ABCD.BMP"},
      {"NODOT", "NODOT.BMP"},
      {"A.B.C", "A.B.BMP"},
      {".XYZ", nullptr},
      {"ABCDEFGHIJK.X", "ABCDEFGHIJK.BMP"},
      {"ABCDEFGHIJKL.X", nullptr},
      {"ABCD.BMP", "ABCD.BMP"},
      {"CON.TIM", nullptr},
      {"com3.TIM", nullptr},
      {"A?B.TIM", nullptr},
      {"ABCDEFGH.IJKLMNO", nullptr},  // 16 bytes without a NUL
  };
  for (const naming& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string printed;
    const std::int32_t r = emit(c.entry, 4, 8, 8, &printed);
    if (c.file == nullptr) {
      EXPECT_EQ(r, -1);
      // A refused name is reported through the return value alone; nothing is printed.
      EXPECT_EQ(printed, "");
      EXPECT_TRUE(fs::is_empty(dir.path));
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(printed, std::string("done > ") + c.file + "\n");
      EXPECT_STREQ(field, c.file);
      EXPECT_TRUE(fs::exists(c.file));
      // Clears the folder for the refused cases, which expect it empty, and for the second case
      // that writes ABCD.BMP.
      fs::remove(c.file);
    }
  }
}

TEST_F(img_out_test, a_refused_name_is_left_cut_and_the_pixels_swapped) {
  // Copies 14 characters and the NUL. The call is made directly, not through emit, because the
  // test has to see its own pixel bytes afterwards.
  std::memcpy(field, "ABCDEFGHIJKL.X", 15);
  std::uint8_t px[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(img_out(dest, {}, field, clut.data(), px, 8, 4, 4), -1);
  // The extension is already gone and the nibbles are already swapped when the name is refused. A
  // caller that gets -1 must not take the field or the pixels for untouched.
  EXPECT_STREQ(field, "ABCDEFGHIJKL");
  EXPECT_EQ(px[0], 0x21);
  EXPECT_EQ(px[3], 0x87);
}

TEST_F(img_out_test, height_is_what_the_size_fills) {
  struct height_case {
    std::uint32_t width, size;
    std::int16_t depth;
    std::uint32_t height, file_size;
  };
  // Height is the size divided by the bytes of a row, rounded down: 76801 / 320 is 240, and 128
  // pixels at 4 bits take 64 bytes, so 14848 / 64 is 232. The pixels start at 54 + 256 * 4 = 1078
  // for 8 bits and at 54 + 16 * 4 = 118 for 4 bits.
  const height_case cases[] = {
      {320, 76801, 8, 240, 1078 + 76800},  // the last byte does not fill a row
      {128, 14848, 4, 232, 118 + 14848},
      {256, 65536, 8, 256, 1078 + 65536},
  };
  for (const height_case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(emit("P.TIM", c.width, c.size, c.depth), 0);
    const std::string f = slurp("P.BMP");
    EXPECT_EQ(f.size(), c.file_size);
    // A BMP header holds the width at offset 18 and the height at offset 22.
    EXPECT_EQ(le32(f, 18), c.width);
    EXPECT_EQ(le32(f, 22), c.height);
  }
}

TEST_F(img_out_test, data_shorter_than_a_row_is_refused_by_the_writer) {
  const std::string refused = utf8_to_cp932("Error!  不正な引数が入力されました。in bmp_out\n");
  // 319 bytes do not fill one row of 320, so the height comes to 0. A width of 0 has no row size
  // to divide by and must end in the same report, not in a division by zero.
  for (std::uint32_t width : {320u, 0u}) {
    SCOPED_TRACE(width);
    std::string printed;
    // The message names bmp_out, yet the caller gets -1: img_out does not pass the writer's own
    // code on.
    EXPECT_EQ(emit("SHORT.TIM", width, 319, 8, &printed), -1);
    EXPECT_EQ(printed, refused);
  }
  std::string printed;
  EXPECT_EQ(emit("ZERO.TIM", 128, 0, 4, &printed), -1);
  EXPECT_EQ(printed, refused);
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// The writer takes rows of whole 32-bit words; the data's rows are width pixels. A width
// where the two differ would shear the picture and read past the data, so it is refused.
TEST_F(img_out_test, a_width_whose_rows_are_not_whole_words_is_refused) {
  const std::string refused = utf8_to_cp932("Error!  不正な引数が入力されました。in img_out\n");
  struct width_case {
    std::uint32_t width;
    std::int16_t depth;
    bool written;
  };
  // At 8 bits a row takes as many bytes as it has pixels, so 322 would need two bytes of filler
  // and 324 needs none. At 4 bits, 12 pixels take 6 bytes and 4 take 2, neither a multiple of
  // four, while 16 take 8.
  const width_case cases[] = {
      {322, 8, false}, {321, 8, false}, {324, 8, true},
      {12, 4, false},  {4, 4, false},   {16, 4, true},
  };
  for (const width_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " pixels at " << c.depth << " bits");
    std::string printed;
    // Exactly three rows of data.
    const std::uint32_t size = c.width * static_cast<std::uint32_t>(c.depth) / 8 * 3;
    const std::int32_t r = emit("W.TIM", c.width, size, c.depth, &printed);
    if (!c.written) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(printed, refused);
      EXPECT_STREQ(field, "W.TIM") << "refused before the name is touched";
      EXPECT_TRUE(fs::is_empty(dir.path));
      continue;
    }
    ASSERT_EQ(r, 0);
    const std::string f = slurp("W.BMP");
    EXPECT_EQ(le32(f, 22), 3u);
    // 4 << depth is the size of the colour table, 1024 or 64 bytes. For 324 pixels at 8 bits the
    // file has 54 + 1024 + 972 = 2050 bytes.
    EXPECT_EQ(f.size(), 54u + (4u << c.depth) + size) << "every byte of the rows is the data";
    fs::remove("W.BMP");
  }
}

TEST_F(img_out_test, refuses_other_depths_before_touching_anything) {
  std::string printed;
  // 24 bits is a depth bmp_out itself accepts, so the refusal has to come from img_out, as the
  // printed name shows.
  EXPECT_EQ(emit("D.TIM", 4, 8, 24, &printed), -1);
  EXPECT_EQ(printed, utf8_to_cp932("Error!  不正な引数が入力されました。in img_out\n"));
  EXPECT_STREQ(field, "D.TIM");
}

// The written files decoded by an image decoder from outside the project: every pixel must
// come out as the CLUT colour the test expects, so a header or row-order mistake that a
// reader of our own might share cannot pass.
#ifdef QF_HAVE_STB
std::vector<std::uint8_t> expected_rgb(std::uint16_t colour) {
  // Gives red first, as the decoder does, where col_conv writes blue first. psx(5, 10, 20) becomes
  // 40, 80, 160.
  return {static_cast<std::uint8_t>((colour & 31) * 8),
          static_cast<std::uint8_t>((colour >> 5 & 31) * 8),
          static_cast<std::uint8_t>((colour >> 10 & 31) * 8)};
}
#endif

// A PNG with alpha: tRNS holds 0 for each CLUT colour of 0x0000 as stored, also entry 0
// while pal0_flag makes its colour (1, 1, 1), and 255 for every other; a CLUT without such a
// colour gives the file without alpha.
TEST_F(img_out_test, png_alpha_comes_from_the_clut_as_stored) {
  // The filler 0x4210 is not 0x0000, so only the entries set to 0x0000 below can be transparent.
  // 0x8000 and 0x0100 have a low byte of 0 and must still count as opaque.
  std::vector<std::uint16_t> colours(256, 0x4210);
  colours[0] = 0x0000;
  colours[1] = 0x8000;
  colours[2] = 0x7FFF;
  colours[3] = 0x0000;
  colours[5] = 0x0100;
  colours[16] = 0x0000;  // past a 4-bit picture's colours
  colours[255] = 0x0000;
  std::vector<std::uint16_t> opaque = colours;
  // Changes each 0x0000 to 0x0001, so no entry is left that would call for a tRNS chunk.
  for (std::uint16_t& c : opaque) c = c == 0 ? 0x0001 : c;
  pic_dest with_alpha;
  with_alpha.png = with_alpha.alpha = true;
  pic_dest plain;
  plain.png = true;
  struct alpha_case {
    const char* what;
    const std::vector<std::uint16_t>& colours;
    std::int16_t depth;
    std::uint8_t flag;
  };
  const alpha_case cases[] = {
      {"8 bits", colours, 8, 0},
      {"8 bits, colour 0 forced", colours, 8, 1},
      {"4 bits, colour 0 forced", colours, 4, 1},
      {"no colour 0x0000", opaque, 8, 0},
  };
  for (const alpha_case& c : cases) {
    SCOPED_TRACE(c.what);
    pal0_flag = c.flag;
    clut = clut_of(c.colours);
    const std::uint32_t count = 1u << c.depth;
    std::vector<std::uint8_t> files[2];
    for (int k = 0; k < 2; ++k) {
      // Name and pixels are set up afresh for each call, because img_out rewrites the name in
      // place and swaps the nibbles of 4-bit data.
      std::memcpy(field, "FACE.TIM", 9);
      std::vector<std::uint8_t> px(32, 0x31);  // 8 x 4 or 8 x 8 pixels
      capture_stdout([&] {
        ASSERT_EQ(
            img_out(k == 0 ? with_alpha : plain, {}, field, clut.data(), px.data(), 8, 32, c.depth),
            0);
      });
      // Both calls write FACE.PNG, so the first file has to be read before the second replaces it.
      files[k] = read_file("FACE.PNG");
    }
    const std::vector<png_chunk> chunks = png_chunks(files[0]);
    std::vector<std::uint8_t> want(count);
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Works from the CLUT as stored and stops at count: at 4 bits only entries 0 and 3 are 0,
      // since 16 and 255 lie outside the picture's colours.
      want[i] = c.colours[i] == 0 ? 0 : 255;
      any = any || want[i] == 0;
    }
    if (!any) {
      EXPECT_TRUE(files[0] == files[1]) << "no tRNS: the file without alpha";
      continue;
    }
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].type, "PLTE");
    ASSERT_EQ(chunks[2].type, "tRNS");
    EXPECT_EQ(chunks[2].data, want);
    // With the flag set, entry 0 is stored as 1, 1, 1 and yet keeps alpha 0, so the alpha cannot
    // have been derived from the converted table.
    const std::uint8_t first = c.flag ? 1 : 0;
    EXPECT_EQ(std::vector<std::uint8_t>(chunks[1].data.begin(), chunks[1].data.begin() + 3),
              std::vector<std::uint8_t>(3, first))
        << "entry 0's colour as in the BMP file";
    // Taking the tRNS chunk out must give the plain file byte for byte, which shows that alpha
    // changes nothing else.
    EXPECT_TRUE(png_file(png_without(chunks, "tRNS")) == files[1]);
  }
}

TEST_F(img_out_test, files_decode_to_the_clut_colours) {
#ifndef QF_HAVE_STB
  GTEST_SKIP() << "stb_image.h not found (Debian package libstb-dev): files not decoded";
#else
  // An asymmetric 8 x 5 "F" on a background; every index its own colour, each channel
  // alone in one of them, so swapped channels or flipped rows show.
  const std::vector<std::uint16_t> colours = {psx(0, 0, 12), psx(31, 0, 0),  psx(0, 31, 0),
                                              psx(0, 0, 31), psx(5, 10, 20), 0x7FFF};
  // The six colours fill the first 12 bytes; the entries after them stay 0x0000 and no pixel uses
  // them.
  clut.assign(512, 0);
  const auto c = clut_of(colours);
  std::copy(c.begin(), c.end(), clut.begin());
  // Each digit is an index into colours. 2 to 5 occur once each, near the right edge, so a
  // mirrored or flipped picture cannot match.
  const char* art[] = {"11111120", "10000030", "11110040", "10000050", "10000000"};
  std::vector<std::uint8_t> px8;
  for (const char* row : art) {
    for (int x = 0; x < 8; ++x) px8.push_back(static_cast<std::uint8_t>(row[x] - '0'));
  }
  // The same picture at 4 bits, stored as the game does: the left pixel in the low half.
  std::vector<std::uint8_t> px4;
  // Two pixels go into each byte: the row "11111120" becomes 0x11, 0x11, 0x11, 0x02.
  for (std::size_t i = 0; i < px8.size(); i += 2) {
    px4.push_back(static_cast<std::uint8_t>(px8[i] | px8[i + 1] << 4));
  }
  for (int depth : {8, 4}) {
    SCOPED_TRACE(depth);
    std::memcpy(field, "FACE.TIM", 9);
    // A copy for each call, since img_out swaps 4-bit data in place. Both layouts give five rows:
    // 40 bytes at 8 a row, or 20 at 4.
    std::vector<std::uint8_t> px = depth == 8 ? px8 : px4;
    capture_stdout([&] {
      ASSERT_EQ(img_out(dest, {}, field, clut.data(), px.data(), 8,
                        static_cast<std::uint32_t>(px.size()), static_cast<std::int16_t>(depth)),
                0);
    });
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels whatever the file holds, so each pixel takes three
    // bytes in rgb; n receives the file's own channel count.
    std::uint8_t* rgb = stbi_load("FACE.BMP", &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
        const std::uint8_t* got = rgb + (y * 8 + x) * 3;
        EXPECT_EQ(std::vector<std::uint8_t>(got, got + 3), expected_rgb(colours[art[y][x] - '0']));
      }
    }
    stbi_image_free(rgb);
  }
#endif
}

}  // namespace
