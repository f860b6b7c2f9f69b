// Japanese text on a terminal and in redirected output.
#include "harness.h"

namespace {

const std::string banner_tail =
    "ゲームディスクが入っているドライブ名を入力して下さい。\ndrive letter >\n";
const std::string refusal = "Error!  ドライブが無効です。\n";

// What follows the banner's first two lines and the empty line.
std::string from_prompt(const std::string& out) {
  const std::size_t at = out.find("\n\n");
  EXPECT_NE(at, std::string::npos) << out;
  return at == std::string::npos ? out : out.substr(at + 2);
}

struct console_case {
  const char* what;
  bool terminal;
  const char* locale;
  bool utf8;                   // the Japanese texts come as UTF-8, else as code page 932
  const char* text = nullptr;  // QUARRENFOLD_TEXT
};

TEST(console, japanese_is_utf8_only_on_a_utf8_terminal) {
  const console_case cases[] = {
      {"terminal with a UTF-8 locale", true, "C.UTF-8", true},
      {"terminal with the C locale", true, "C", false},
      {"pipe with a UTF-8 locale", false, "C.UTF-8", false},
      {"pipe asked for UTF-8", false, "C", true, "utf-8"},
  };
  scratch_dir work;
  for (const console_case& c : cases) {
    SCOPED_TRACE(c.what);
    env_list env = {{"LC_ALL", c.locale}};
    if (c.text != nullptr) env.emplace_back("QUARRENFOLD_TEXT", c.text);
    const tool_run r =
        c.terminal ? run_tool_on_terminal("1\n", env, work.path) : run_tool("1\n", env, work.path);
    EXPECT_EQ(r.status, 255);
    const std::string want = banner_tail + refusal;
    // On a terminal the message is followed by what it means, in English.
    const std::string note = c.terminal ? "  (the drive letter is not valid)\n" : "";
    EXPECT_EQ(from_prompt(r.out), (c.utf8 ? want : utf8_to_cp932(want)) + note);
  }
}

// Given a SOURCE or asked for --help, the tool writes to a pipe in the locale's encoding (or
// the one QUARRENFOLD_TEXT names), and a path that encoding cannot hold with \xNN for each
// byte it cannot show.
TEST(console, a_readers_text_follows_the_locale_and_never_mixes_encodings) {
  struct reader_case {
    const char* what;
    const char* locale;
    const char* text;  // QUARRENFOLD_TEXT, or nullptr
    bool utf8;
  };
  const reader_case cases[] = {
      {"a UTF-8 locale", "C.UTF-8", nullptr, true},
      {"the C locale", "C", nullptr, false},
      {"a UTF-8 locale, code page 932 asked for", "C.UTF-8", "cp932", false},
      {"the C locale, UTF-8 asked for", "C", "utf-8", true},
  };
  scratch_dir work;
  const std::string japanese = "\xE5\xAD\x98\xE5\x9C\xA8.iso";  // 存在.iso, in UTF-8
  const std::string escaped = "\\xE5\\xAD\\x98\\xE5\\x9C\\xA8.iso";
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.what);
    env_list env = {{"LC_ALL", c.locale}};
    if (c.text != nullptr) env.emplace_back("QUARRENFOLD_TEXT", c.text);
    tool_options o;
    o.args = {japanese};
    o.env = env;
    o.cwd = work.path;
    const tool_outcome r = run_tool_with(o);
    EXPECT_EQ(r.run.status, 255);
    const std::string message = "Error!  ファイルが見つかりません。> ";
    const std::string want = c.utf8 ? message + japanese : utf8_to_cp932(message) + escaped;
    EXPECT_NE(r.run.out.find(want + "/FIL_GRP.VDD\n"), std::string::npos) << r.run.out;

    o.args = {"--help"};
    const tool_outcome help = run_tool_with(o);
    EXPECT_EQ(help.run.status, 0);
    const std::string some_message = "ドライブが無効です。";
    EXPECT_NE(help.run.out.find(c.utf8 ? some_message : utf8_to_cp932(some_message)),
              std::string::npos);
  }
}

}  // namespace
