/*
 * Checks the stored message bytes and the reporting done by errormes. The first test takes the
 * drive prompt and each table entry through both conversions between UTF-8 and code page 932. The
 * second calls errormes with a table of codes and compares captured output and return value. Its
 * expected text is kept in UTF-8 and passed through utf8_to_cp932, the conversion the first test
 * holds against the stored bytes.
 */
#include "base/errormes.h"

#include <climits>

#include "frontend/banner.h"
#include "harness.h"

namespace {

// Every Japanese byte string must be exactly the code page 932 form of the text beside it:
// decoding catches a wrong byte, encoding catches a lenient decoder.
TEST(messages, byte_strings_are_cp932_of_their_text) {
  std::vector<jp_text> texts{drive_prompt};
  for (const err_text& e : err_table()) texts.push_back(e.text);
  for (const jp_text& t : texts) {
    SCOPED_TRACE(t.utf8);
    EXPECT_EQ(cp932_to_utf8(t.cp932), t.utf8);
    EXPECT_EQ(utf8_to_cp932(t.utf8), t.cp932);
  }
}

struct errormes_case {
  std::int32_t code;
  const char* name;
  const char* printed;  // UTF-8; the tool prints it as code page 932
  std::int32_t result;
};

TEST(errormes, prints_each_code_and_returns_minus_one) {
  // Codes from 0 up print nothing and come back unchanged, while negative ones return -1. -105
  // ignores the name, and -2, -104 and -199 print the bare prefix. From -200 down a name is
  // needed: with a null one, the text after the first prefix is what -501 prints for the name
  // errormes.
  const errormes_case cases[] = {
      {0, "x", "", 0},
      {12288, "x", "", 12288},
      {INT_MAX, nullptr, "", INT_MAX},
      {-1, "x", "", -1},
      {-1, nullptr, "", -1},
      {-105, "ignored", "Error!  ドライブが無効です。\n", -1},
      {-105, nullptr, "Error!  ドライブが無効です。\n", -1},
      {-2, "x", "Error!  ", -1},
      {-104, nullptr, "Error!  ", -1},
      {-199, "x", "Error!  ", -1},
      {-200, "name", "Error!  in name\n", -1},
      {-201, "D:\\FIL_GRP.VDD", "Error!  ファイルが見つかりません。> D:\\FIL_GRP.VDD\n", -1},
      {-202, "D:\\FIL_GRP.VDD", "Error!  このファイルは非対応です。> D:\\FIL_GRP.VDD\n", -1},
      {-501, "bmp_out", "Error!  不正な引数が入力されました。in bmp_out\n", -1},
      {-503, "dec_cnxdat", "Error!  メモリが確保できません。in dec_cnxdat\n", -1},
      {-504, "dec_cnxlz", "Error!  参照位置が正しくありません。in dec_cnxlz\n", -1},
      {-505, "dec_cnxlz", "Error!  データ領域を超えました。in dec_cnxlz\n", -1},
      {-601, "f", "Error!  ファイルの読み込みに失敗しました。in f\n", -1},
      {-602, "bmp_out", "Error!  ファイルの書き込みに失敗しました。in bmp_out\n", -1},
      {-203, "vdd", "Error!  in vdd\n", -1},
      {-506, "op", "Error!  in op\n", -1},
      {INT_MIN, "op", "Error!  in op\n", -1},
      {-300, nullptr, "Error!  Error!  不正な引数が入力されました。in errormes\n", -1},
      {-201, nullptr, "Error!  Error!  不正な引数が入力されました。in errormes\n", -1},
  };
  for (const errormes_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    std::int32_t result = 0;
    const std::string out = capture_stdout([&] { result = errormes(c.code, c.name); });
    EXPECT_EQ(out, utf8_to_cp932(c.printed));
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
