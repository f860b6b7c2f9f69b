// Several SOURCEs in one run, as a file manager passes the files dropped onto a program: each
// disc into a folder of its own, a cue sheet taking the images it names, folders that would
// stay empty not left behind, and a place for the pictures where there is none beside a
// disc.
#include <sys/stat.h>

#include "genisoimage.h"
#include "harness.h"
#include "iso_builder.h"
#include "sample_files.h"
#include "vdd_builder.h"

namespace {

namespace fs = std::filesystem;

class several_sources_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new scratch_dir;
    if (!put_sample_disc(root->path)) return;
    // The pictures of the disc as a run on it alone writes them.
    fs::create_directories(root->path / "reference");
    tool_options o;
    o.args = {(root->path / "disc").string()};
    o.cwd = root->path / "reference";
    ASSERT_EQ(run_tool_with(o).run.status, 0);
    reference = new tree(files_in(root->path / "reference"));
  }
  static void TearDownTestSuite() {
    delete reference;
    delete root;
    reference = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    if (reference == nullptr) GTEST_SKIP() << "genisoimage is not installed";
    fs::create_directories(dir.path / "work");
  }
  // A copy of the sample disc's folder at path.
  static fs::path folder_at(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy(root->path / "disc", path, fs::copy_options::recursive);
    return path;
  }
  // The image of the sample disc at path, with a cue sheet beside it, which is returned.
  static fs::path cue_at(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(root->path / "disc.iso", path);
    const std::string cue = "FILE \"" + path.filename().string() +
                            "\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    fs::path sheet = path;
    sheet.replace_extension(".cue");
    write_file(sheet, bytes(cue.begin(), cue.end()));
    return sheet;
  }
  tool_outcome run(std::vector<std::string> args, env_list env = {}) const {
    tool_options o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.cwd = dir.path / "work";
    return run_tool_with(o);
  }
  static std::string done_and_summary(const fs::path& folder) {
    return done_lines(sample_files()) + summary(sample_files().size(), folder.string());
  }

  static scratch_dir* root;
  static tree* reference;
  scratch_dir dir;
};

scratch_dir* several_sources_test::root = nullptr;
tree* several_sources_test::reference = nullptr;

TEST_F(several_sources_test, each_disc_gets_a_folder_of_its_own_beside_it) {
  const fs::path folder = folder_at(dir.path / "a/disc");
  const fs::path cue = cue_at(dir.path / "b/game.iso");
  const tool_outcome r = run({folder.string(), cue.string()});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.run.out, banner_text + "[1/2] " + folder.string() + "\n" +
                           done_and_summary(dir.path / "a/disc pictures") + "\n[2/2] " +
                           cue.string() + "\n" + done_and_summary(dir.path / "b/game"));
  EXPECT_EQ(files_in(dir.path / "a/disc pictures"), *reference);
  EXPECT_EQ(files_in(dir.path / "b/game"), *reference);
  EXPECT_TRUE(fs::is_empty(dir.path / "work"));

  // Quiet, each disc says where its pictures went, and nothing more.
  const tool_outcome q = run({"-q", folder.string(), cue.string()});
  EXPECT_EQ(q.run.status, 0);
  EXPECT_EQ(q.run.out, "[1/2] " + folder.string() + "\n43 pictures written into " +
                           (dir.path / "a/disc pictures").string() + ".\n\n[2/2] " + cue.string() +
                           "\n43 pictures written into " + (dir.path / "b/game").string() + ".\n");
}

TEST_F(several_sources_test, a_cue_sheet_takes_the_images_it_names) {
  // A raw image of two files: the data track, and an audio track the sheet names too.
  const fs::path game = dir.path / "game";
  fs::create_directories(game);
  write_file(game / "Game (Track 1).bin",
             raw_image(read_file(root->path / "disc.iso"), raw_form::mode2_2352));
  write_file(game / "Game (Track 2).bin", bytes(2352 * 10, 0));
  const std::string cue =
      "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  write_file(game / "Game.cue", bytes(cue.begin(), cue.end()));
  const std::vector<std::vector<std::string>> drops = {
      {"Game (Track 1).bin", "Game.cue", "Game (Track 2).bin"},
      {"Game.cue", "../game/Game (Track 2).bin", "./Game (Track 1).bin"},
  };
  for (const auto& names : drops) {
    SCOPED_TRACE(names.front());
    fs::remove_all(dir.path / "work");
    fs::create_directories(dir.path / "work");
    std::vector<std::string> args;
    for (const std::string& n : names) args.push_back((game / n).string());
    const tool_outcome r = run(args);
    EXPECT_EQ(r.run.status, 0);
    // One disc, so one run as with the sheet alone: into the working folder.
    EXPECT_EQ(r.run.out, banner_text + done_lines(sample_files()) +
                             summary(sample_files().size(), "the current folder"));
    EXPECT_EQ(files_in(dir.path / "work"), *reference);
  }
}

TEST_F(several_sources_test, in_the_folder_given_each_disc_has_a_folder_named_after_it) {
  const fs::path a = folder_at(dir.path / "a/disc");
  const fs::path b = folder_at(dir.path / "b/disc");
  const fs::path out = dir.path / "out";
  // A drive is named after its disc's volume (genisoimage was told QUARRENFOLD).
  const tool_outcome r = run({"-o", out.string(), a.string(), b.string(), "Q"},
                             {{"QUARRENFOLD_DRIVE_Q", (root->path / "disc.iso").string()}});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_names(out),
            (std::vector<std::string>{"QUARRENFOLD", "disc pictures", "disc pictures (2)"}));
  for (const char* name : {"QUARRENFOLD", "disc pictures", "disc pictures (2)"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files_in(out / name), *reference);
  }
  EXPECT_NE(r.run.out.find("\n[3/3] Q\n" + done_and_summary(out / "QUARRENFOLD")),
            std::string::npos)
      << r.run.out;
}

TEST_F(several_sources_test, a_run_that_writes_nothing_leaves_no_folder) {
  const fs::path a = folder_at(dir.path / "a/disc");
  write_file(dir.path / "a/junk.iso", bytes(100000, 0x41));
  // The disc that is no disc leaves no "junk" beside it; the other one's pictures stay.
  tool_outcome r = run({a.string(), (dir.path / "a/junk.iso").string()});
  EXPECT_EQ(r.run.status, 255);
  EXPECT_EQ(file_names(dir.path / "a"),
            (std::vector<std::string>{"disc", "disc pictures", "junk.iso"}));
  EXPECT_EQ(files_in(dir.path / "a/disc pictures"), *reference);

  // A folder given is made for the run and goes again with every folder made above it; one
  // that was there before stays.
  fs::create_directories(dir.path / "kept");
  r = run({"-o", (dir.path / "kept/new/sub").string(), (dir.path / "absent").string()});
  EXPECT_EQ(r.run.status, 255);
  EXPECT_TRUE(fs::is_empty(dir.path / "kept"));
  // The same at the prompt, when the answer is no drive letter.
  tool_options o;
  o.args = {"-o", (dir.path / "kept/prompt").string()};
  o.input = "1\n";
  o.cwd = dir.path / "work";
  EXPECT_EQ(run_tool_with(o).run.status, 255);
  EXPECT_TRUE(fs::is_empty(dir.path / "kept"));
  // A listing makes no folder at all.
  r = run({"-l", a.string(), (dir.path / "a/junk.iso").string()});
  EXPECT_EQ(r.run.status, 255);
  EXPECT_EQ(file_names(dir.path / "a"),
            (std::vector<std::string>{"disc", "disc pictures", "junk.iso"}));
}

// With nothing beside a disc to take its pictures, a folder named after the disc does, in the
// working folder (on Windows, in the user's Pictures folder), and the run says where.
TEST_F(several_sources_test, a_drive_or_a_folder_that_takes_no_new_one_sends_them_elsewhere) {
  const fs::path work = dir.path / "work";
  const fs::path a = folder_at(dir.path / "a/disc");
  const env_list q = {{"QUARRENFOLD_DRIVE_Q", (root->path / "disc.iso").string()}};
  for (const char* name : {"QUARRENFOLD", "QUARRENFOLD (2)"}) {
    SCOPED_TRACE(name);
    const tool_outcome r = run({"Q", a.string()}, q);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out.substr(0, r.run.out.find("\n[2/2]")),
              banner_text + "[1/2] Q\nQ is the root of a drive: the pictures go into " +
                  (work / name).string() + ".\n" + done_and_summary(work / name));
    EXPECT_EQ(files_in(work / name), *reference);
  }

  // A folder no one may write into: the tool runs as a user who may not, even where the test
  // runs as root. The folders on the way must let that user through.
  fs::permissions(dir.path, fs::perms(0755));
  fs::permissions(work, fs::perms(0777));
  fs::permissions(dir.path / "a", fs::perms(0755));
  const fs::path ro = dir.path / "ro";
  const fs::path cue = cue_at(ro / "game.iso");
  fs::permissions(ro, fs::perms(0555));
  tool_options o;
  o.args = {cue.string(), "Q"};
  o.env = {{"QUARRENFOLD_DRIVE_Q", (ro / "game.iso").string()}};
  o.cwd = work;
  o.unprivileged = true;
  const tool_outcome r = run_tool_with(o);
  fs::permissions(ro, fs::perms(0755));
  EXPECT_EQ(r.run.status, 0);
  const std::string note = cue.string() +
                           ": no folder can be made beside it (Permission denied): the pictures "
                           "go into " +
                           (work / "QUARRENFOLD (3)").string() + ".\n";
  EXPECT_EQ(r.run.out, banner_text + "[1/2] " + cue.string() + "\n" + note +
                           done_and_summary(work / "QUARRENFOLD (3)") +
                           "\n[2/2] Q\nQ is the root of a drive: the pictures go into " +
                           (work / "QUARRENFOLD (4)").string() + ".\n" +
                           done_and_summary(work / "QUARRENFOLD (4)"));
  EXPECT_EQ(files_in(work / "QUARRENFOLD (3)"), *reference);
  EXPECT_FALSE(fs::exists(ro / "game"));
}

}  // namespace
