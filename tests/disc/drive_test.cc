/*
 * Checks how a drive root and an optional variable's value become a disc, and how files are then
 * looked up on it. Each test lays out a scratch folder, gets a drive from drive_resolve or
 * drive_open, asks its disc for a file by path parts and compares the bytes or the cause of
 * failure. Files must be in place before the step that needs them: an image before its drive is
 * opened, a folder's file only before its lookup.
 */
#include "disc/drive.h"

#include "base/paths.h"
#include "harness.h"
#include "iso_builder.h"
#include "vdd_builder.h"

namespace {

namespace fs = std::filesystem;

// Everything a byte source holds, read in small pieces.
std::string contents(byte_source& f) {
  std::string s;
  std::uint8_t buf[64];
  std::int32_t n;
  // Stops at 0, the end, and also at a negative status, so a failed read gives only the bytes
  // before it. With 150 bytes the reads return 64, 64, 22 and then 0.
  for (std::uint64_t at = 0; (n = f.read(at, buf, sizeof buf)) > 0;
       at += static_cast<std::uint64_t>(n)) {
    s.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  return s;
}

// What the file of parts holds on drive K when its variable is var, or "(none)" when the
// open fails.
std::string contents(const std::vector<std::string>& parts, const char* var) {
  const drive d = drive_resolve("K:\\", var);
  source_ptr f;
  const std::int32_t r = d.disc->open(parts, &f, nullptr);
  // The status is dropped here, so a test that cares about the code or the cause has to call open
  // itself.
  if (r != 0) return "(none)";
  return contents(*f);
}

class drive_test : public testing::Test {
 protected:
  void put(const fs::path& rel, const std::string& text) {
    fs::create_directories((disc.path / rel).parent_path());
    write_file(disc.path / rel, bytes(text.begin(), text.end()));
  }
  // Points into disc.path, so it holds only while the fixture lives and that path is unchanged.
  const char* root() const { return disc.path.c_str(); }
  scratch_dir disc;
};

TEST_F(drive_test, a_letter_without_a_variable_names_no_drive) {
  put("FIL_GRP.VDD", "grp");
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, nullptr), "(none)");
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, ""), "(none)");
}

TEST_F(drive_test, either_letter_case_maps_to_the_upper_case_variable) {
  put("FIL_GRP.VDD", "grp");
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, root()), "grp");
  EXPECT_EQ(contents({"FIL_SEQ.VDD"}, root()), "(none)");
  // Through the environment, as the tool finds it.
  ::setenv("QUARRENFOLD_DRIVE_K", root(), 1);
  for (const char* r : {"K:\\", "k:\\"}) {
    SCOPED_TRACE(r);
    const drive d = drive_open(r);
    // The root keeps the spelling it was given; only the variable's name is in upper case.
    EXPECT_EQ(d.root, r);
    source_ptr f;
    ASSERT_EQ(d.disc->open({"FIL_GRP.VDD"}, &f, nullptr), 0);
    EXPECT_EQ(contents(*f), "grp");
  }
  ::unsetenv("QUARRENFOLD_DRIVE_K");
}

TEST_F(drive_test, names_differing_in_letter_case_are_found) {
  put("fil_grp.vdd", "lower");
  // The folder's name differs in case too, so each part of the path has to be matched this way,
  // not just the last.
  put("Data/Fil_Seq.Vdd", "mixed");
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, root()), "lower");
  EXPECT_EQ(contents({"DATA", "FIL_SEQ.VDD"}, root()), "mixed");
}

// Needs a case-sensitive file system: elsewhere the second put would overwrite the first file and
// leave "lower".
TEST_F(drive_test, the_exact_name_wins_over_a_case_variant) {
  put("FIL_GRP.VDD", "exact");
  put("fil_grp.vdd", "lower");
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, root()), "exact");
}

TEST_F(drive_test, two_case_variants_without_the_exact_name_are_refused) {
  put("fil_grp.vdd", "lower");
  put("Fil_Grp.Vdd", "mixed");
  // Neither variant is picked, so the result can't depend on the order in which the folder lists
  // them.
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, root()), "(none)");
}

TEST_F(drive_test, a_variable_naming_no_directory_opens_nothing) {
  // The temporary path lives until the whole expression ends, so its c_str() is valid throughout
  // the call.
  EXPECT_EQ(contents({"FIL_GRP.VDD"}, (disc.path / "absent").c_str()), "(none)");
}

// A disc is opened once, when the drive is: an image file that goes away afterwards is still
// read, and files taken from the disc outlive it. A folder's files are looked up anew, as a
// mounted disc's may change.
TEST_F(drive_test, the_disc_is_opened_once_and_its_files_looked_up_anew) {
  write_file(disc.path / "game.iso", iso_build({{"FIL_GRP.VDD", {1, 2, 3}}, {"FIL_SEQ.VDD", {4}}}));
  // Declared outside the block so that it is read after the drive and its disc are gone.
  source_ptr grp;
  {
    const drive d = drive_open(path_text(disc.path / "game.iso") + "/");
    // Removed before the first lookup, so both opens below succeed only if drive_open already
    // holds the image.
    fs::remove(disc.path / "game.iso");
    ASSERT_EQ(d.disc->open({"FIL_GRP.VDD"}, &grp, nullptr), 0);
    source_ptr seq;
    ASSERT_EQ(d.disc->open({"fil_seq.vdd"}, &seq, nullptr), 0);
    EXPECT_EQ(contents(*seq), std::string(1, '\x04'));
  }
  EXPECT_EQ(contents(*grp), std::string("\x01\x02\x03"));

  const drive d = drive_open(std::string(root()) + "/");
  // This goes through a second drive on the same folder; d, opened before the file exists, must
  // find it below.
  EXPECT_EQ(contents({"FIL_SEQ.VDD"}, root()), "(none)");
  put("FIL_SEQ.VDD", "seq");
  source_ptr seq;
  ASSERT_EQ(d.disc->open({"FIL_SEQ.VDD"}, &seq, nullptr), 0);
  EXPECT_EQ(contents(*seq), "seq");
}

// Where a file cannot be had, the lookup says why, whatever the drive stands on.
TEST_F(drive_test, a_lookup_that_fails_says_why) {
  put("FIL_GRP.VDD", "grp");
  put("notes.txt", "not a disc");
  // A folder bearing the wanted file's name, so the lookup finds an entry that is no file.
  fs::create_directories(disc.path / "sub/FIL_SEQ.VDD");
  put("cues/lost.cue", "FILE \"lost.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
  put("cues/music.cue", "FILE \"music.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
  write_file(disc.path / "game.iso", iso_build({{"FIL_GRP.VDD", {1}}}));
  const std::string dir = path_text(disc.path) + "/";
  struct why_case {
    const char* what;
    drive d;
    const char* cause;
  };
  // The drives are opened while this array is built, so everything they stand on has to be written
  // above.
  why_case cases[] = {
      {"a letter without a variable", drive_resolve("K:\\", nullptr),
       "no disc for that drive letter: set QUARRENFOLD_DRIVE_K"},
      {"a letter with an empty variable", drive_resolve("k:\\", ""),
       "no disc for that drive letter: set QUARRENFOLD_DRIVE_K"},
      {"a folder without the file", drive_open(dir), "no such file or folder"},
      {"a folder of that name", drive_open(dir + "sub/"), "not a file that can be read"},
      {"nothing at the path", drive_open(dir + "absent/"), "no such file or folder"},
      {"a file that is no disc", drive_open(dir + "notes.txt/"),
       "not a disc image (ISO 9660) or cue sheet"},
      {"an image without the file", drive_open(dir + "game.iso/"),
       "not on that disc, or the disc is damaged"},
      {"a cue sheet whose image is missing", drive_open(dir + "cues/lost.cue/"),
       "the cue sheet names lost.bin, which is not there"},
      {"a cue sheet of audio alone", drive_open(dir + "cues/music.cue/"),
       "a cue sheet without a data track: a music CD?"},
  };
  for (why_case& c : cases) {
    SCOPED_TRACE(c.what);
    source_ptr f;
    std::string cause;
    // Even a drive that could not be opened has a disc to ask, and its cause comes out at the
    // lookup.
    EXPECT_EQ(c.d.disc->open({"FIL_SEQ.VDD"}, &f, &cause), -201);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(cause, c.cause);
  }
}

}  // namespace
