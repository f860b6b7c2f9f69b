#include "frontend/where.h"

#include <cerrno>

#include "base/paths.h"
#include "harness.h"
#include "vdd_builder.h"

namespace {

namespace fs = std::filesystem;

struct name_case {
  const char* label;
  const char* name;
};

// A disc's name may hold any bytes: what comes out is one folder's name on Windows and Linux,
// or nothing.
TEST(where_label_name, keeps_a_plain_name_and_makes_any_other_one_safe) {
  const name_case cases[] = {
      {"QUARRENFOLD", "QUARRENFOLD"},
      {"  SLPS 01234  ", "SLPS 01234"},
      {"A/B:C", "A_B_C"},
      {"..\\..\\x", "_.._x"},
      {"..", ""},
      {" . ", ""},
      {"", ""},
      {"<>\"|?*", "______"},
      {"tab\there\x7f", "tab_here_"},
      {"CON", "CON disc"},
      {"nul.txt", "nul.txt disc"},
      {"com7", "com7 disc"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"ディスク", "ディスク"},
      {"caf\xe9", "caf_"},        // Latin-1, not UTF-8
      {"\xed\xa0\x80x", "___x"},  // a surrogate
      {"\xc0\xaf", "__"},         // an overlong '/'
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(where_label_name(c.label), c.name);
  }
}

class where_test : public testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    fs::current_path(dir.path);
  }
  void TearDown() override { fs::current_path(old); }
  scratch_dir dir;
  fs::path old;
};

TEST_F(where_test, beside_a_source_is_a_folder_named_after_it) {
  fs::create_directories(dir.path / "games/disc");
  write_file(dir.path / "games/game.cue", bytes{1});
  write_file(dir.path / "games/sr0", bytes{1});
  const fs::path games = dir.path / "games";
  const std::pair<std::string, fs::path> cases[] = {
      {(games / "game.cue").string(), games / "game"},
      {"games/game.cue", games / "game"},
      {"games/./x/../game.cue", games / "game"},
      {(games / "disc").string(), games / "disc pictures"},
      {(games / "disc").string() + "/", games / "disc pictures"},
      {"games/disc/.", games / "disc pictures"},
      // A file without an extension, such as a device, would share the folder's name.
      {(games / "sr0").string(), games / "sr0 pictures"},
  };
  for (const auto& [source, want] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(where_beside(source), want.string());
  }
  // A root has nothing beside it; nor has a drive letter.
  for (const char* root : {"/", "//", "D", "d:"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(where_beside(root), "");
  }
  // The folder's name: the disc's own where it leaves one, else the name beside it, else
  // the drive's.
  EXPECT_EQ(where_name("games/game.cue", "QUARRENFOLD"), "QUARRENFOLD");
  EXPECT_EQ(where_name("games/game.cue", " .. "), "game");
  EXPECT_EQ(where_name("games/disc", ""), "disc pictures");
  EXPECT_EQ(where_name("r", ""), "disc R");
  EXPECT_EQ(where_name("/", ""), "disc");
}

TEST_F(where_test, a_taken_name_gets_the_next_number) {
  EXPECT_EQ(where_unused(dir.path, "DISC"), (dir.path / "DISC").string());
  fs::create_directories(dir.path / "DISC");
  EXPECT_EQ(where_unused(dir.path, "DISC"), (dir.path / "DISC (2)").string());
  // A file takes a name as a folder does, and so does a link that leads nowhere.
  write_file(dir.path / "DISC (2)", bytes{1});
  fs::create_symlink(dir.path / "nowhere", dir.path / "DISC (3)");
  EXPECT_EQ(where_unused(dir.path, "DISC"), (dir.path / "DISC (4)").string());
}

TEST_F(where_test, folders_made_for_a_run_that_wrote_nothing_go_again) {
  std::vector<fs::path> made;
  std::string why;
  bool file_there = true;
  fs::create_directories(dir.path / "kept");
  ASSERT_EQ(where_make((dir.path / "kept/a/b").string(), &made, &why, &file_there), 0);
  EXPECT_FALSE(file_there);
  EXPECT_EQ(made, (std::vector<fs::path>{dir.path / "kept/a/b", dir.path / "kept/a"}));
  // One written into stays, and so does everything above it.
  write_file(dir.path / "kept/a/b/PIC.BMP", bytes{1});
  where_remove_empty(made);
  EXPECT_TRUE(fs::exists(dir.path / "kept/a/b/PIC.BMP"));
  fs::remove(dir.path / "kept/a/b/PIC.BMP");
  where_remove_empty(made);
  EXPECT_FALSE(fs::exists(dir.path / "kept/a"));
  EXPECT_TRUE(fs::is_directory(dir.path / "kept")) << "it was there before";
  // A folder that was there is made by no one.
  made.clear();
  ASSERT_EQ(where_make((dir.path / "kept").string(), &made, &why, &file_there), 0);
  EXPECT_TRUE(made.empty());

  // A file in the way: said, and nothing made on the way is left.
  write_file(dir.path / "kept/PIC", bytes{1});
  EXPECT_EQ(where_make((dir.path / "kept/PIC").string(), &made, &why, &file_there), -1);
  EXPECT_TRUE(file_there);
  EXPECT_EQ(why, "a file has that name");
  EXPECT_EQ(where_make((dir.path / "kept/PIC/x/y").string(), &made, &why, &file_there), -1);
  EXPECT_FALSE(file_there);
  EXPECT_NE(why, "");
  // A name longer than a folder's name may be: the system's reason.
  made.clear();
  EXPECT_EQ(where_make((dir.path / "n" / std::string(300, 'n')).string(), &made, &why, &file_there),
            -1);
  EXPECT_FALSE(file_there);
  EXPECT_EQ(why, std::error_code(ENAMETOOLONG, std::generic_category()).message());
  EXPECT_FALSE(fs::exists(dir.path / "n"));
}

}  // namespace
