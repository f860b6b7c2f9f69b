/*
 * Checks how playlist text becomes a list of disc names, and which file names count as playlists.
 * Parsing returns 0 and fills the caller's list, or -201 when the text is refused; names come back
 * as written, with no path resolved or file opened here.
 */
#include "disc/m3u.h"

#include <gtest/gtest.h>

namespace {

using names = std::vector<std::string>;

TEST(m3u_parse, a_name_a_line_without_comments_blanks_or_the_spaces_around_it) {
  const struct {
    const char* what;
    std::string text;
    names want;
  } cases[] = {
      {"two discs, LF",
       "Game (Disc 1).cue\nGame (Disc 2).cue\n",
       {"Game (Disc 1).cue", "Game (Disc 2).cue"}},
      {"CR LF, no line end at the end", "a.chd\r\nb.chd", {"a.chd", "b.chd"}},
      {"byte-order mark", "\xEF\xBB\xBFgame.cue\n", {"game.cue"}},
      {"comments and blank lines", "#EXTM3U\n\n  \n# Disc 1\ndisc1.bin\n\t#x\n", {"disc1.bin"}},
      {"spaces around, kept inside", "  my game.iso \t\r\n", {"my game.iso"}},
      {"absolute and in folders", "/discs/a.cue\nsub/b.cue\n", {"/discs/a.cue", "sub/b.cue"}},
      {"UTF-8 kept",
       "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.cue\n",
       {"\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.cue"}},
      {"a mark is no comment when it is not first", "disc#1.cue\n", {"disc#1.cue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    names got;
    // A failed parse ends the whole test, so later cases do not run; a wrong list lets them go on.
    ASSERT_EQ(m3u_parse(c.text, &got), 0);
    EXPECT_EQ(got, c.want);
  }
}

TEST(m3u_parse, text_that_names_nothing_is_no_playlist) {
  // The old entry must be gone by the last check: a successful parse does not add to what the list
  // held.
  names got{"old"};
  // The explicit length 7 keeps the NUL in the string. The last text is one byte over the limit:
  // m3u_max_size - 5 marks plus 6 bytes.
  for (const std::string& bad :
       {std::string(), std::string("\n\r\n"), std::string("#EXTM3U\n"), std::string("\xEF\xBB\xBF"),
        std::string("a.cue\n\0", 7), std::string(m3u_max_size - 5, '#') + "\na.cue"}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(m3u_parse(bad, &got), -201);
  }
  EXPECT_EQ(m3u_parse(std::string(m3u_max_size - 6, '#') + "\na.cue", &got), 0) << "at the limit";
  EXPECT_EQ(got, names{"a.cue"});
}

#ifndef _WIN32
// Elsewhere than on Windows a path is its bytes: a line in another encoding names the file
// whose name has those bytes.
TEST(m3u_parse, a_line_that_is_not_utf8_is_kept_as_its_bytes) {
  names got;
  // 0x83 is a continuation byte in UTF-8, so it cannot begin a character.
  ASSERT_EQ(m3u_parse("\x83\x66\x83\x42.cue\n", &got), 0);
  EXPECT_EQ(got, names{"\x83\x66\x83\x42.cue"});
}
#endif

TEST(m3u_named, by_extension_in_any_case) {
  for (const char* yes : {"game.m3u", "GAME.M3U", "x.M3u8", "a.b.m3u"}) EXPECT_TRUE(m3u_named(yes));
  // Only the part after the last dot counts, and a bare "m3u" has no dot.
  for (const char* no : {"game.cue", "m3u", "game.m3u.bak", "game.m3"}) EXPECT_FALSE(m3u_named(no));
}

}  // namespace
