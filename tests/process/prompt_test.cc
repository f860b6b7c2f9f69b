// The real executable: banner, prompt, answer reading, the drive root path and exit status.
#include <string>

#include "harness.h"
#include "sample_disc.h"
#include "sample_files.h"
#include "vdd_builder.h"

namespace {

// Runs the executable with a chosen answer to its drive prompt and compares everything printed
// afterwards, plus the exit status, with an exact expected text. Environment variables stand in
// for drives, so a typed letter leads to a scratch folder holding the sample disc. Output passes
// through one helper that checks and strips banner and prompt, which leaves the tests to state the
// rest. Expected Japanese text is converted to CP932 first, because the comparison is byte for
// byte.
const std::string banner_head = "Quarrenfold -PlayStation-  Image Extractor v" QF_VERSION "\n";
const std::string prompt_tail =
    utf8_to_cp932("ゲームディスクが入っているドライブ名を入力して下さい。\n") + "drive letter >";

// Splits what the tool printed into what follows the prompt, checking the banner on the way:
// the first line, one line of rights notice, an empty line, the prompt.
std::string after_prompt(const std::string& out) {
  // The checks here are EXPECT because gtest's ASSERT macros need a function returning void; a
  // wrong banner is reported and the split still goes on.
  EXPECT_TRUE(out.starts_with(banner_head)) << out;
  const std::size_t notice_end = out.find('\n', banner_head.size());
  EXPECT_NE(notice_end, std::string::npos);
  if (notice_end == std::string::npos) return {};
  EXPECT_GT(notice_end, banner_head.size()) << "the rights notice is empty";
  const std::string rest = out.substr(notice_end + 1);
  EXPECT_TRUE(rest.starts_with("\n" + prompt_tail)) << out;
  // The extra 1 is the newline of the empty line before the prompt. Clamping to the size keeps
  // substr from throwing when the output is cut short.
  return rest.substr(std::min(rest.size(), prompt_tail.size() + 1));
}

class prompt_test : public testing::Test {
 protected:
  // Runs before each test on fresh folders, so a test may overwrite or damage its disc without
  // affecting the next.
  void SetUp() override { write_sample_disc(make_sample_disc(), disc.path); }
  tool_run run(const std::string& input) {
    return run_tool(input, {{"QUARRENFOLD_DRIVE_D", disc.path.string()}}, work.path);
  }
  scratch_dir disc;
  scratch_dir work;
};

// What follows the prompt when the answer is taken: the newline, then the sample disc's
// pictures.
const std::string extracted = "\n" + done_lines(sample_files());
const std::string invalid_drive = "\n" + utf8_to_cp932("Error!  ドライブが無効です。\n");

struct answer_case {
  const char* what;
  std::string input;
  int status;
  std::string printed;  // after the prompt
};

// Blanks are not skipped and later lines are not tried: " D" fails on its blank, and "\nD\n" fails
// on the empty first line. The full-width A fails on its first byte, 0x82, which is no ASCII
// letter.
TEST_F(prompt_test, only_the_first_character_of_the_line_counts) {
  const answer_case cases[] = {
      {"upper-case letter", "D\n", 0, extracted},
      {"lower-case letter", "d\n", 0, extracted},
      {"letter and colon", "D:\n", 0, extracted},
      {"a word", "Drive\n", 0, extracted},
      {"letter at the end of input without newline", "D", 0, extracted},
      {"Windows line end", "d\r\n", 0, extracted},
      {"leading blank", " D\n", 255, invalid_drive},
      {"leading digit", "1\n", 255, invalid_drive},
      {"punctuation", ":\n", 255, invalid_drive},
      {"Shift-JIS full-width A", "\x82\x60\n", 255, invalid_drive},
      {"Latin-1 letter", "\xC4\n", 255, invalid_drive},
      {"empty line, then a letter line that is discarded", "\nD\n", 255, invalid_drive},
      {"empty input", "", 255, invalid_drive},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.what);
    const tool_run r = run(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(after_prompt(r.out), c.printed);
  }
}

// Only drive D has a variable here, so E is a valid letter with nothing behind it. That gives the
// file error with its path, not the invalid drive error.
TEST_F(prompt_test, the_root_path_keeps_the_letter_as_typed) {
  for (const char* letter : {"e", "E"}) {
    SCOPED_TRACE(letter);
    const tool_run r = run(std::string(letter) + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_prompt(r.out), "\n" + utf8_to_cp932("Error!  ファイルが見つかりません。> ") +
                                       letter + ":\\FIL_GRP.VDD\n");
  }
}

TEST_F(prompt_test, a_drive_without_its_variable_is_not_found) {
  const tool_run r = run_tool("d\n", {}, work.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(after_prompt(r.out),
            "\n" + utf8_to_cp932("Error!  ファイルが見つかりません。> d:\\FIL_GRP.VDD\n"));
}

TEST_F(prompt_test, a_disc_mounted_with_lower_case_names_is_read) {
  scratch_dir lower;
  write_sample_disc(make_sample_disc(), lower.path);
  std::filesystem::rename(lower.path / "FIL_GRP.VDD", lower.path / "fil_grp.vdd");
  std::filesystem::rename(lower.path / "FIL_SEQ.VDD", lower.path / "fil_seq.vdd");
  const tool_run r = run_tool("d\n", {{"QUARRENFOLD_DRIVE_D", lower.path.string()}}, work.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_prompt(r.out), extracted);
}

TEST_F(prompt_test, a_refused_directory_ends_the_run) {
  bytes archive = sample_archive(make_sample_disc().grp);
  // Patched after the archive is built, so the file is still found and the run fails on the count,
  // with a different message from that of a missing file.
  vdd_set_count(archive, 417);
  write_file(disc.path / "FIL_GRP.VDD", archive);
  const tool_run r = run("D\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(after_prompt(r.out),
            "\n" + utf8_to_cp932("Error!  このファイルは非対応です。> D:\\FIL_GRP.VDD\n"));
}

TEST_F(prompt_test, the_prompt_is_shown_before_the_tool_waits) {
  tool_process p = start_tool({{"QUARRENFOLD_DRIVE_D", disc.path.string()}}, work.path);
  // A generous bound: this guards against a hang, it does not time anything.
  std::string out = read_until(p, "drive letter >", 20000);
  EXPECT_TRUE(out.ends_with("drive letter >")) << out;
  // The answer is sent only now, so a prompt left unflushed in a buffer would never have reached
  // the read above. The text read so far is handed over because after_prompt needs the output from
  // the banner on.
  const tool_run r = finish(p, "D\n", std::move(out));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_prompt(r.out), extracted);
}

}  // namespace
