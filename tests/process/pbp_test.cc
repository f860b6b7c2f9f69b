// The disc read from PBP files (EBOOT.PBP): one disc and two, blocks stored and deflated,
// give the files of the same disc as a folder byte for byte; damaged blocks, a cut file and
// a bad index are read errors that leave out only the pictures they touch; an encrypted file
// is refused with its cause; and the files two converters of the popstation family wrote
// give exactly the pictures listed beside them.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "base/bytes.h"
#include "disc/iso9660.h"
#include "genisoimage.h"
#include "harness.h"
#include "pbp_builder.h"
#include "reference_run.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t block = 16 * 2352;

class pbp_images_test : public reference_run_test<pbp_images_test> {
 protected:
  static void SetUpTestSuite() {
    if (!put_disc()) return;
    raw = raw_image(iso, raw_form::mode2_2352);
    // A second disc without the archives: one file of noise, as the other disc of a game.
    std::mt19937 random(5);
    bytes noise(300000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    other_raw = raw_image(iso_build({{"MOVIE.STR", noise}}), raw_form::mode2_2352);
    take_reference(root->path / "disc");
  }

  static inline bytes raw, other_raw;
};

TEST_F(pbp_images_test, every_form_of_pbp_reads_as_the_folder) {
  const struct {
    const char* what;
    std::vector<bytes> discs;
    pbp_layout how;
  } forms[] = {
      {"one disc, deflated", {raw}, {}},
      {"one disc, stored", {raw}, {.blocks = pbp_blocks::stored}},
      {"one disc, stored and deflated", {raw}, {.blocks = pbp_blocks::mixed}},
      {"one disc in a table of titles", {raw}, {.titles = true}},
      {"two discs, the game's second", {other_raw, raw}, {}},
      {"two discs, the game's first, stored", {raw, other_raw}, {.blocks = pbp_blocks::stored}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    expect_reference(put("game.pbp", pbp_build(f.discs, f.how).data));
  }
}

// The blocks hold the middle of FIL_GRP.VDD's pictures; FIL_SEQ.VDD, with the palettes,
// comes first on the disc, so that every damage leaves pictures to write.
TEST_F(pbp_images_test, damage_is_a_read_error_that_leaves_out_only_what_it_touches) {
  const bytes grp = read_file(root->path / "disc/FIL_GRP.VDD");
  const bytes seq_first = iso_build(
      {{"FIL_SEQ.VDD", read_file(root->path / "disc/FIL_SEQ.VDD")}, {"FIL_GRP.VDD", grp}});
  const bytes game = raw_image(seq_first, raw_form::mode2_2352);
  sectors_ptr disc =
      layout_sectors(memory_source(seq_first), 0, {2048, 0}, sector_check::any_address);
  iso_file f{};
  ASSERT_EQ(iso_find(*disc, {"FIL_GRP.VDD"}, &f), 0);
  const std::uint32_t b = (f.extent + f.length / 2048 / 2) / 16;
  const std::string sectors = "PBP block " + std::to_string(b) + " (sectors " +
                              std::to_string(b * 16) + " to " + std::to_string(b * 16 + 15) + ") ";

  const pbp_file whole = pbp_build({game});
  const std::uint64_t entry = pbp_entry_at(whole, 0, b);
  const std::uint64_t at = whole.disc_at[0] + 0x100000 + get_le32(whole.data.data() + entry);
  bytes past_the_end = whole.data;
  put_le32(past_the_end.data() + entry, 0x7FFF0000);
  bytes index_ends = whole.data;
  put_le16(index_ends.data() + entry + 4, 0);
  const struct {
    const char* what;
    bytes file;
    std::string why;
  } cases[] = {
      {"a block that does not inflate", pbp_build({game}, {.broken_block = b}).data,
       sectors + "is damaged: it does not inflate"},
      {"a block that inflates short", pbp_build({game}, {.short_block = b}).data,
       sectors + "is damaged: it inflates to 35280 bytes, not 37632"},
      {"the second disc's block, the game's",
       pbp_build({other_raw, game}, {.damaged_disc = 1, .broken_block = b}).data,
       sectors + "is damaged: it does not inflate"},
      {"the file cut inside the block",
       bytes(whole.data.begin(), whole.data.begin() + static_cast<std::ptrdiff_t>(at + 100)),
       sectors + "lies past the end of the file: cut short?"},
      {"an index entry past the end", past_the_end,
       sectors + "lies past the end of the file: cut short?"},
      {"an index that ends at the block", index_ends,
       "the image ends at sector " + std::to_string(b * 16) + ", before FIL_GRP.VDD does"},
  };
  // The whole file reads as the folder does.
  {
    scratch_dir out;
    EXPECT_EQ(run_on(put("whole.pbp", whole.data), out.path).status, 0);
    EXPECT_TRUE(files_in(out.path) == reference_files);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_read_error(put("damaged.pbp", c.file), reference_files, c.why);
  }
}

TEST_F(pbp_images_test, an_encrypted_pbp_is_refused_with_its_cause) {
  const struct {
    const char* what;
    std::vector<bytes> discs;
    pbp_pgd pgd;
  } cases[] = {
      {"one disc", {raw}, pbp_pgd::disc},
      {"two discs", {other_raw, raw}, pbp_pgd::psar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = put("sold.pbp", pbp_build(c.discs, {.pgd = c.pgd}).data);
    scratch_dir out;
    const tool_run r = run_on(file, out.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.out.ends_with(
        utf8_to_cp932("Error!  ファイルが見つかりません。> " + file.string() +
                      "/FIL_GRP.VDD\n  (file not found: a PBP that is encrypted: convert it "
                      "first)\n")))
        << r.out;
    EXPECT_TRUE(files_in(out.path).empty());
  }
}

// The pictures.sha256 beside the peer files lists the SHA-256 of each picture a run writes
// from the game's disc, as sha256sum writes them.
std::map<std::string, std::string> sums_in(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 66) m[line.substr(66)] = line.substr(0, 64);
  }
  return m;
}

std::string text_of(const fs::path& p) {
  const bytes b = read_file(p);
  return std::string(b.begin(), b.end());
}

TEST(pbp_peer_files, the_converters_files_give_exactly_the_listed_pictures) {
  if (!have_command("sha256sum") || !have_command("gzip")) {
    GTEST_SKIP() << "sha256sum or gzip is missing (Debian packages coreutils, gzip)";
  }
  const fs::path data = fs::path(QF_SOURCE_DIR) / "tests/data/pbp";
  const std::map<std::string, std::string> want = sums_in(text_of(data / "pictures.sha256"));
  ASSERT_EQ(want.size(), 73u);
  for (const char* name : {"popstationr-one.pbp", "popfe-one.pbp", "popfe-two.pbp"}) {
    SCOPED_TRACE(name);
    scratch_dir work;
    const fs::path file = work.path / name;
    const std::string unpack = "gzip -dc '" + (data / (std::string(name) + ".gz")).string() +
                               "' > '" + file.string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    const fs::path out = work.path / "out";
    fs::create_directories(out);
    tool_options o;
    o.args = {"-o", out.string(), file.string()};
    o.cwd = work.path;
    const tool_outcome r = run_tool_with(o);
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    const std::string sum = "cd '" + out.string() + "' && sha256sum -- * > ../sums";
    ASSERT_EQ(std::system(sum.c_str()), 0) << sum;
    EXPECT_EQ(sums_in(text_of(work.path / "sums")), want);
  }
}

}  // namespace
