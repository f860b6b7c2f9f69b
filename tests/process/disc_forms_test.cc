// The disc read from images, cue sheets and folders alike, and damaged images refused.
#include <algorithm>

#include "base/bytes.h"
#include "genisoimage.h"
#include "harness.h"
#include "iso_builder.h"
#include "sample_disc.h"

namespace {

namespace fs = std::filesystem;

// Every file a run wrote, by name.
std::vector<std::pair<std::string, bytes>> written(const fs::path& dir) {
  std::vector<std::pair<std::string, bytes>> v;
  for (const auto& e : fs::directory_iterator(dir)) {
    v.emplace_back(e.path().filename().string(), read_file(e.path()));
  }
  std::sort(v.begin(), v.end());
  return v;
}

class disc_forms_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new scratch_dir;
    have_iso = put_sample_disc(root->path);
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  void SetUp() override {
    if (!have_iso) GTEST_SKIP() << "genisoimage is not installed (Debian package genisoimage)";
  }
  // Runs the tool with drive Q at where; what it printed, its status and its files.
  struct result {
    tool_run run;
    std::vector<std::pair<std::string, bytes>> files;
  };
  static result extract(const fs::path& where) {
    scratch_dir work;
    result r{run_tool("q\n", {{"QUARRENFOLD_DRIVE_Q", where.string()}}, work.path), {}};
    r.files = written(work.path);
    return r;
  }
  static fs::path put(const std::string& name, const bytes& data) {
    return put_file(root->path, name, data);
  }
  static fs::path put_text(const std::string& name, const std::string& text) {
    return put(name, bytes(text.begin(), text.end()));
  }

  static scratch_dir* root;
  static bool have_iso;
};

scratch_dir* disc_forms_test::root = nullptr;
bool disc_forms_test::have_iso = false;

TEST_F(disc_forms_test, every_form_of_the_disc_extracts_alike) {
  const result want = extract(root->path / "disc");
  ASSERT_EQ(want.run.status, 0);
  ASSERT_EQ(want.files.size(), 43u);

  const bytes iso = read_file(root->path / "disc.iso");
  std::vector<std::pair<std::string, fs::path>> forms = {{"cooked .iso", root->path / "disc.iso"}};
  const struct {
    const char* what;
    raw_form form;
    const char* mode;
  } raws[] = {{"raw Mode 1", raw_form::mode1_2352, "MODE1/2352"},
              {"raw Mode 2 Form 1", raw_form::mode2_2352, "MODE2/2352"},
              {"2336-byte sectors", raw_form::mode2_2336, "MODE2/2336"},
              {"2448-byte sectors", raw_form::mode1_2448, nullptr}};
  int n = 0;
  for (const auto& r : raws) {
    const std::string dir = "raw" + std::to_string(n++);
    const fs::path bin = put(dir + "/game.bin", raw_image(iso, r.form));
    forms.push_back({r.what, bin});
    if (r.mode == nullptr) continue;
    forms.push_back(
        {std::string(r.what) + " by its .cue",
         put_text(dir + "/game.cue", std::string("FILE \"game.bin\" BINARY\n  TRACK 01 ") + r.mode +
                                         "\n    INDEX 01 00:00:00\n")});
  }
  // A cue whose file name is wrong, beside the one .bin of its folder.
  put("lone/renamed.bin", raw_image(iso, raw_form::mode1_2352));
  forms.push_back({"cue naming a missing file, one .bin beside it",
                   put_text("lone/game.cue",
                            "FILE \"Game (Disc 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                            "    INDEX 01 00:00:00\r\n")});
  // One file per track; the data track is the first.
  put("multi/track1.bin", raw_image(iso, raw_form::mode2_2352));
  put("multi/track2.bin", bytes(2352 * 10, 0));
  forms.push_back({"cue with a file per track",
                   put_text("multi/game.cue",
                            "REM made by hand\nFILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                            "    INDEX 01 00:00:00\nFILE \"track2.bin\" BINARY\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n")});
  // A playlist of two discs, the game's second, each in a folder of its own.
  forms.push_back(
      {"playlist, the game's disc second", put_text("list/Game.m3u8",
                                                    "\xEF\xBB\xBF#EXTM3U\r\n../multi/track2.bin\r\n"
                                                    "../raw1/game.cue\r\n")});
  // The same disc mounted by Linux, with lower-case names.
  fs::create_directories(root->path / "lower");
  fs::copy_file(root->path / "disc/FIL_GRP.VDD", root->path / "lower/fil_grp.vdd",
                fs::copy_options::overwrite_existing);
  fs::copy_file(root->path / "disc/FIL_SEQ.VDD", root->path / "lower/fil_seq.vdd",
                fs::copy_options::overwrite_existing);
  forms.push_back({"folder with lower-case names", root->path / "lower"});

  for (const auto& [what, where] : forms) {
    SCOPED_TRACE(what);
    const result got = extract(where);
    EXPECT_EQ(got.run.status, want.run.status);
    EXPECT_EQ(got.run.out, want.run.out);
    EXPECT_TRUE(got.files == want.files) << got.files.size() << " files";
  }
}

TEST_F(disc_forms_test, a_damaged_image_is_a_missing_archive) {
  const bytes iso = read_file(root->path / "disc.iso");
  // The root directory record of the primary descriptor (sector 16) begins at byte 156.
  const std::size_t pvd = 16 * 2048;
  const std::uint32_t root_extent = iso[pvd + 158] | iso[pvd + 159] << 8 | iso[pvd + 160] << 16;
  const std::size_t root_dir = std::size_t{root_extent} * 2048;

  bytes truncated(iso.begin(), iso.begin() + static_cast<std::ptrdiff_t>(root_dir + 100));
  bytes no_primary = iso;
  no_primary[pvd] = 255;  // the set ends at once
  bytes root_outside = iso;
  put_le32(root_outside.data() + pvd + 158, 0x7FFFFF00u);
  // The root directory's third record, after "." and "..", names the first archive.
  bytes name_too_long = iso;
  name_too_long[root_dir + 68 + 32] = 255;  // the name would run past the record
  // Records of 255 bytes up to byte 2040, then one whose 46 bytes would run past the sector.
  bytes record_too_long = iso;
  for (std::size_t at = 0; at < 2040; at += 255) {
    record_too_long[root_dir + at] = 255;
    record_too_long[root_dir + at + 32] = 1;
    record_too_long[root_dir + at + 33] = 'Z';
  }
  record_too_long[root_dir + 2040] = 46;
  bytes cut_by_length = iso;
  put_le32(cut_by_length.data() + pvd + 166, 100);  // ends inside the first archive's record
  bytes root_too_long = iso;
  put_le32(root_too_long.data() + pvd + 166, 0xFFFFF800u);
  root_too_long[root_dir + 68 + 33] = 'X';  // and FIL_GRP.VDD not in its first sector
  std::vector<std::pair<std::string, fs::path>> cases = {
      {"truncated inside the root directory", put("bad/truncated.iso", truncated)},
      {"no primary descriptor", put("bad/no-primary.iso", no_primary)},
      {"root directory outside the image", put("bad/root-outside.iso", root_outside)},
      {"record whose name runs past it", put("bad/name-too-long.iso", name_too_long)},
      {"record running past its sector", put("bad/record-too-long.iso", record_too_long)},
      {"record running past the directory", put("bad/cut-by-length.iso", cut_by_length)},
      {"root directory longer than the image", put("bad/root-too-long.iso", root_too_long)},
      {"cue naming nothing usable",
       put_text("bad/cue/game.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE1/2352\n")},
      {"cue without a data track",
       put_text("bad/cue2/game.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n")},
      {"not an image at all", put_text("bad/notes.txt", "just some text\n")},
  };
  const std::string want = utf8_to_cp932("Error!  ファイルが見つかりません。> q:\\FIL_GRP.VDD\n");
  for (const auto& [what, where] : cases) {
    SCOPED_TRACE(what);
    const result got = extract(where);
    EXPECT_EQ(got.run.status, 255);
    EXPECT_TRUE(got.run.out.ends_with("\n" + want)) << got.run.out;
    EXPECT_TRUE(got.files.empty());
  }
}

// An image cut short inside an archive: the pictures whose bytes are gone are read errors
// that say where the image ends, never pictures of zeros, and those before the cut are the
// whole disc's.
TEST_F(disc_forms_test, an_image_cut_short_is_a_read_error_with_where_it_ends) {
  // FIL_SEQ.VDD first, so that the palettes stay whole when FIL_GRP.VDD is cut.
  const bytes grp = read_file(root->path / "disc" / "FIL_GRP.VDD");
  const bytes iso = iso_build(
      {{"FIL_SEQ.VDD", read_file(root->path / "disc" / "FIL_SEQ.VDD")}, {"FIL_GRP.VDD", grp}});
  const std::size_t grp_at = iso.size() / 2048 - (grp.size() + 2047) / 2048;
  const fs::path whole_iso = put("cut/whole.iso", iso);
  const result whole = extract(whole_iso);
  ASSERT_EQ(whole.run.status, 0);
  // Cut halfway into FIL_GRP.VDD's data, inside a sector.
  const std::size_t cut_at = grp_at + (grp.size() / 2048) / 2;
  const bytes raw = raw_image(iso, raw_form::mode2_2352);
  const fs::path cut =
      put("cut/game.bin",
          bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut_at * 2352 + 1000)));
  scratch_dir work;
  tool_options o;
  o.args = {cut.string()};
  o.cwd = work.path;
  const tool_outcome r = run_tool_with(o);
  EXPECT_EQ(r.run.status, 255);
  const std::string note = "  (reading the file failed: the image ends at sector " +
                           std::to_string(cut_at) + ", before FIL_GRP.VDD does: cut short?)\n";
  EXPECT_NE(r.run.out.find(
                utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in vdd_readent\n") + note),
            std::string::npos)
      << r.run.out;
  const auto files = written(work.path);
  EXPECT_FALSE(files.empty());
  EXPECT_LT(files.size(), whole.files.size());
  for (const auto& f : files) {
    EXPECT_NE(std::find(whole.files.begin(), whole.files.end(), f), whole.files.end())
        << f.first << " is not the whole disc's picture";
  }
}

}  // namespace
