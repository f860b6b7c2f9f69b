#include "disc/drive.h"

#include "harness.h"
#include "memory_disc.h"
#include "vdd_builder.h"

namespace {

namespace fs = std::filesystem;

// Everything a byte source holds, read in small pieces.
std::string contents(byte_source& f) {
  std::string s;
  std::uint8_t buf[64];
  std::int32_t n;
  for (std::uint64_t at = 0; (n = f.read(at, buf, sizeof buf)) > 0;
       at += static_cast<std::uint64_t>(n)) {
    s.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  return s;
}

// What the file opened for path holds when the drive's variable is disc, or "(none)" when
// the open fails.
std::string contents(const char* path, const char* disc) {
  source_ptr f;
  const std::int32_t r = drive_resolve(path, disc, &f);
  if (r != 0) return "(none)";
  return contents(*f);
}

class drive_test : public testing::Test {
 protected:
  void put(const fs::path& rel, const std::string& text) {
    fs::create_directories((disc.path / rel).parent_path());
    write_file(disc.path / rel, bytes(text.begin(), text.end()));
  }
  const char* root() const { return disc.path.c_str(); }
  scratch_dir disc;
};

TEST_F(drive_test, a_letter_without_a_variable_names_no_drive) {
  put("FIL_GRP.VDD", "grp");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", nullptr), "(none)");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", ""), "(none)");
}

TEST_F(drive_test, either_letter_case_maps_to_the_upper_case_variable) {
  put("FIL_GRP.VDD", "grp");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", root()), "grp");
  EXPECT_EQ(contents("K:\\FIL_SEQ.VDD", root()), "(none)");
  // Through the environment, as the tool finds it.
  ::setenv("QUARRENFOLD_DRIVE_K", root(), 1);
  for (const char* path : {"K:\\FIL_GRP.VDD", "k:\\FIL_GRP.VDD"}) {
    SCOPED_TRACE(path);
    source_ptr f;
    ASSERT_EQ(drive_open(path, &f), 0);
    EXPECT_EQ(contents(*f), "grp");
  }
  ::unsetenv("QUARRENFOLD_DRIVE_K");
}

TEST_F(drive_test, names_differing_in_letter_case_are_found) {
  put("fil_grp.vdd", "lower");
  put("Data/Fil_Seq.Vdd", "mixed");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", root()), "lower");
  EXPECT_EQ(contents("K:\\DATA\\FIL_SEQ.VDD", root()), "mixed");
}

TEST_F(drive_test, the_exact_name_wins_over_a_case_variant) {
  put("FIL_GRP.VDD", "exact");
  put("fil_grp.vdd", "lower");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", root()), "exact");
}

TEST_F(drive_test, two_case_variants_without_the_exact_name_are_refused) {
  put("fil_grp.vdd", "lower");
  put("Fil_Grp.Vdd", "mixed");
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", root()), "(none)");
}

TEST_F(drive_test, a_variable_naming_no_directory_opens_nothing) {
  EXPECT_EQ(contents("K:\\FIL_GRP.VDD", (disc.path / "absent").c_str()), "(none)");
}

TEST(drive_mount, a_mounted_disc_comes_before_the_variable_until_it_is_taken_away) {
  scratch_dir folder;
  write_file(folder.path / "FIL_GRP.VDD", {'d', 'i', 'r'});
  ::setenv("QUARRENFOLD_DRIVE_M", folder.path.c_str(), 1);
  memory_disc disc;
  disc.files["FIL_GRP.VDD"] = {'m', 'e', 'm'};
  disc.files["SUB\\X.DAT"] = {'x'};
  drive_mount('m', memory_drive(disc));
  source_ptr f;
  ASSERT_EQ(drive_open("M:\\FIL_GRP.VDD", &f), 0);
  EXPECT_EQ(contents(*f), "mem");
  ASSERT_EQ(drive_open("M:\\SUB\\X.DAT", &f), 0);
  EXPECT_EQ(contents(*f), "x");
  EXPECT_EQ(drive_open("M:\\FIL_SEQ.VDD", &f), -201) << "the variable does not stand in";
  EXPECT_EQ(f, nullptr);

  drive_mount('M', {});
  ASSERT_EQ(drive_open("M:\\FIL_GRP.VDD", &f), 0);
  EXPECT_EQ(contents(*f), "dir");
  ::unsetenv("QUARRENFOLD_DRIVE_M");
}

}  // namespace
