/*
 * Checks how a path with a drive letter is resolved, through an environment variable, to a
 * directory on the host, and how file names are matched there. Each test lays files out in a
 * scratch directory, points the variable at it and reads back through contents(). The variable
 * belongs to the whole process, so the fixture clears it before and after every test.
 */
#include "archive/drive.h"

#include <cstdlib>

#include "harness.h"
#include "vdd_builder.h"

namespace {

namespace fs = std::filesystem;

// What the file opened for path holds, or "(none)" when the open fails.
std::string contents(const char* path) {
  arc_file f = drive_open(path);
  if (!f.f) return "(none)";
  std::string s;
  std::uint8_t buf[64];
  std::uint32_t n;
  while ((n = arc_read(f, buf, sizeof buf)) > 0) s.append(reinterpret_cast<char*>(buf), n);
  return s;
}

class drive_test : public testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QUARRENFOLD_DRIVE_K"); }
  void TearDown() override { ::unsetenv("QUARRENFOLD_DRIVE_K"); }
  // Makes the parent directories first, so rel may name a file in a subdirectory.
  void put(const fs::path& rel, const std::string& text) {
    fs::create_directories((disc.path / rel).parent_path());
    write_file(disc.path / rel, bytes(text.begin(), text.end()));
  }
  scratch_dir disc;
};

TEST_F(drive_test, a_letter_without_a_variable_names_no_drive) {
  put("FIL_GRP.VDD", "grp");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "(none)");
  ::setenv("QUARRENFOLD_DRIVE_K", "", 1);
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "(none)");
}

TEST_F(drive_test, either_letter_case_maps_to_the_upper_case_variable) {
  put("FIL_GRP.VDD", "grp");
  ::setenv("QUARRENFOLD_DRIVE_K", disc.path.c_str(), 1);
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "grp");
  EXPECT_EQ(contents("k:\\FIL_GRP.VDD"), "grp");
  // The drive resolves here, so this miss comes from the file name alone.
  EXPECT_EQ(contents("K:\\FIL_SEQ.VDD"), "(none)");
}

TEST_F(drive_test, names_differing_in_letter_case_are_found) {
  put("fil_grp.vdd", "lower");
  put("Data/Fil_Seq.Vdd", "mixed");
  ::setenv("QUARRENFOLD_DRIVE_K", disc.path.c_str(), 1);
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "lower");
  // The directory part is matched without regard to case as well: DATA finds Data.
  EXPECT_EQ(contents("K:\\DATA\\FIL_SEQ.VDD"), "mixed");
}

TEST_F(drive_test, the_exact_name_wins_over_a_case_variant) {
  put("FIL_GRP.VDD", "exact");
  // Needs a file system that tells case apart; elsewhere this would overwrite the first file.
  put("fil_grp.vdd", "lower");
  ::setenv("QUARRENFOLD_DRIVE_K", disc.path.c_str(), 1);
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "exact");
}

TEST_F(drive_test, two_case_variants_without_the_exact_name_are_refused) {
  put("fil_grp.vdd", "lower");
  put("Fil_Grp.Vdd", "mixed");
  ::setenv("QUARRENFOLD_DRIVE_K", disc.path.c_str(), 1);
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "(none)");
}

TEST_F(drive_test, a_variable_naming_no_directory_opens_nothing) {
  ::setenv("QUARRENFOLD_DRIVE_K", (disc.path / "absent").c_str(), 1);
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD"), "(none)");
}

}  // namespace
