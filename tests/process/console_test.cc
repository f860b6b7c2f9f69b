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

}  // namespace
