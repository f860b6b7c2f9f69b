// CloneCD and Media Descriptor images against the real executable: the sample disc in each
// form gives the folder's run byte for byte; a description refused, or one whose data file
// is missing or holds no disc where it says, is a missing archive with its cause; a data
// file cut short or a sector damaged beyond mending is a read error that says why, and no
// picture written is another than the clean run's; a description dropped with its data
// files is one disc.
#include <algorithm>

#include "base/bytes.h"
#include "ccd_builder.h"
#include "genisoimage.h"
#include "harness.h"
#include "iso_builder.h"
#include "mds_builder.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

bytes bytes_of(const std::string& s) {
  return bytes(s.begin(), s.end());
}

class ccd_mds_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new scratch_dir;
    if (!put_sample_disc(root->path)) return;
    iso = new bytes(read_file(root->path / "disc.iso"));
    scratch_dir work;
    const tool_outcome r = run_in((root->path / "disc").string(), work.path);
    ASSERT_EQ(r.run.status, 0);
    reference = new tree(files_in(work.path));
  }
  static void TearDownTestSuite() {
    delete reference;
    delete iso;
    delete root;
    reference = nullptr;
    iso = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    if (reference == nullptr) GTEST_SKIP() << "genisoimage is not installed";
    ASSERT_EQ(reference->size(), sample_files().size());
  }
  static tool_outcome run_in(const std::string& source, const fs::path& cwd) {
    return run_in(std::vector<std::string>{source}, cwd);
  }
  static tool_outcome run_in(const std::vector<std::string>& sources, const fs::path& cwd) {
    tool_options o;
    o.args = sources;
    o.cwd = cwd;
    const tool_outcome r = run_tool_with(o);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  static fs::path put(const std::string& name, const bytes& data) {
    return put_file(root->path, name, data);
  }
  static std::uint32_t sectors() { return static_cast<std::uint32_t>(iso->size() / 2048); }
  // The files written from source are the reference's, byte for byte, and the run says so.
  static void expect_clean(const std::vector<std::string>& sources) {
    scratch_dir work;
    const tool_outcome r = run_in(sources, work.path);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, banner_text + done_lines(sample_files()) +
                             summary(sample_files().size(), "the current folder"));
    EXPECT_TRUE(files_in(work.path) == *reference) << "the files differ";
  }

  static scratch_dir* root;
  static bytes* iso;
  static tree* reference;
};

scratch_dir* ccd_mds_test::root = nullptr;
bytes* ccd_mds_test::iso = nullptr;
tree* ccd_mds_test::reference = nullptr;

TEST_F(ccd_mds_test, every_form_gives_the_folders_pictures) {
  const bytes m1 = raw_image(*iso, raw_form::mode1_2352);
  const bytes m2 = raw_image(*iso, raw_form::mode2_2352);
  const std::uint32_t n = sectors();
  // As a PlayStation disc is dumped: the data track, then audio, and the subchannel beside.
  bytes img = m2;
  img.resize(img.size() + 2352 * 150, 0);
  put("ccd/Game.ccd", bytes_of(ccd_text({.tracks = {{true, 2, n, 0}, {false, 0, 150, 0}}})));
  put("ccd/Game.img", img);
  put("ccd/Game.sub", bytes(96 * (n + 150), 0));
  // Written by another tool: lower case, LF, no PLBA, and a name in other letters than its
  // image's.
  put("odd/GAME.CCD", bytes_of(ccd_text({.tracks = {{true, 1, n, 0}}, .eol = "\n", .odd = true})));
  put("odd/game.img", m1);
  const auto put_mds = [](const std::string& mds, const std::string& mdf, const mds_disc& d) {
    const mds_image i = mds_build(d);
    put(mds, i.mds);
    put(mdf, i.mdf);
    return root->path / mds;
  };
  const std::pair<const char*, fs::path> forms[] = {
      {"CloneCD, Mode 2, audio after it", root->path / "ccd/Game.ccd"},
      {"CloneCD of another tool", root->path / "odd/GAME.CCD"},
      {"Media Descriptor, Mode 2, *.mdf",
       put_mds("mds/game.mds", "mds/game.mdf", {.tracks = {{0xAC, m2}}})},
      {"Media Descriptor with subchannel, a name of its own",
       put_mds("sub/disc.mds", "sub/Game (Disc 1).mdf",
               {.tracks = {{0xAA, m1}}, .sector_size = 2448, .name = "Game (Disc 1).mdf"})},
      {"Media Descriptor, its data file named in UTF-16",
       put_mds("wide/disc.mds", "wide/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.mdf",
               {.tracks = {{0xAC, m2}}, .wide_name = u"\u30B2\u30FC\u30E0.mdf"})},
      {"Media Descriptor, cooked", put_mds("cooked/game.mds", "cooked/game.mdf",
                                           {.tracks = {{0xAA, *iso}}, .sector_size = 2048})},
      {"Media Descriptor, an audio track first",
       put_mds("audio/game.mds", "audio/game.mdf",
               {.tracks = {{0xA9, bytes(2352 * 75, 0)}, {0xAC, m2}}})},
  };
  for (const auto& [what, source] : forms) {
    SCOPED_TRACE(what);
    expect_clean({source.string()});
  }
}

TEST_F(ccd_mds_test, a_refused_image_is_a_missing_archive_with_its_cause) {
  const bytes m1 = raw_image(*iso, raw_form::mode1_2352);
  const std::uint32_t n = sectors();
  const std::string ccd = ccd_text({.tracks = {{true, 1, n, 0}}});
  put("lost/game.ccd", bytes_of(ccd));
  put("scrambled/game.ccd", bytes_of(ccd_text({.tracks = {{true, 1, n, 0}}, .scrambled = true})));
  put("scrambled/game.img", m1);
  const mds_image mds = mds_build({.tracks = {{0xAA, m1}}, .name = "Game.mdf"});
  put("gone/game.mds", mds.mds);
  put("v2/game.mds", mds_build({.tracks = {{0xAA, m1}}, .version = 2}).mds);
  put("v2/game.mdf", m1);
  bytes past = mds.mds;
  put_le32(past.data() + mds.blocks[0] + 40, static_cast<std::uint32_t>(mds.mdf.size()));
  put("past/game.mds", past);
  put("past/Game.mdf", mds.mdf);
  bytes footer = mds.mds;
  put_le32(footer.data() + mds.blocks[0] + 52, 0x7FFFFFF0u);
  put("footer/game.mds", footer);
  put("footer/Game.mdf", mds.mdf);
  const std::pair<const char*, const char*> cases[] = {
      {"lost/game.ccd", "a CloneCD image whose game.img is not there"},
      {"scrambled/game.ccd",
       "a CloneCD image of scrambled data, as on the disc's surface: dump it again unscrambled"},
      {"gone/game.mds", "a Media Descriptor image whose Game.mdf is not there"},
      {"v2/game.mds", "a Media Descriptor file of version 2, which is encrypted: convert it first"},
      {"past/game.mds",
       "a Media Descriptor image whose Game.mdf holds no ISO 9660 disc where the .mds says"},
      {"footer/game.mds", "a damaged Media Descriptor file"},
  };
  for (const auto& [name, cause] : cases) {
    SCOPED_TRACE(name);
    scratch_dir work;
    const std::string source = (root->path / name).string();
    const tool_outcome r = run_in(source, work.path);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, banner_text + not_found(source + "/FIL_GRP.VDD") +
                             "  (file not found: " + cause + ")\n");
    EXPECT_TRUE(files_in(work.path).empty());
  }
}

// A data file cut inside FIL_GRP.VDD, or a sector of it damaged beyond mending: a read error
// whose note says why, the pictures whose bytes are gone missing, and every picture written
// the clean run's. What the sectors' error correction mends gives the clean run.
TEST_F(ccd_mds_test, a_damaged_data_file_loses_pictures_but_gives_no_wrong_one) {
  // FIL_SEQ.VDD first, so that the palettes stay whole whatever happens to FIL_GRP.VDD.
  const bytes grp = read_file(root->path / "disc/FIL_GRP.VDD");
  const bytes seq_first = iso_build(
      {{"FIL_SEQ.VDD", read_file(root->path / "disc/FIL_SEQ.VDD")}, {"FIL_GRP.VDD", grp}});
  const auto n = static_cast<std::uint32_t>(seq_first.size() / 2048);
  // FIL_GRP.VDD's sectors are the image's last.
  const auto grp_sectors = static_cast<std::uint32_t>((grp.size() + 2047) / 2048);
  const std::uint32_t middle = n - grp_sectors + grp_sectors / 2;
  const bytes m1 = raw_image(seq_first, raw_form::mode1_2352);
  const std::string ccd = ccd_text({.tracks = {{true, 1, n, 0}}});

  put("cut-img/game.ccd", bytes_of(ccd));
  put("cut-img/game.img", bytes(m1.begin(), m1.begin() + std::ptrdiff_t{middle} * 2352 + 700));
  mds_image sub = mds_build({.tracks = {{0xAA, m1}}, .sector_size = 2448});
  put("cut-mdf/game.mds", sub.mds);
  put("cut-mdf/game.mdf",
      bytes(sub.mdf.begin(), sub.mdf.begin() + std::ptrdiff_t{middle} * 2448 + 1000));
  // 300 bytes in a row of one sector: more than its codes mend.
  bytes bad = sub.mdf;
  for (std::size_t i = 0; i < 300; ++i) bad[std::size_t{middle} * 2448 + 100 + i] ^= 0x5A;
  put("bad/game.mds", sub.mds);
  put("bad/game.mdf", bad);
  const struct {
    const char* source;
    std::string note;
  } cases[] = {
      {"cut-img/game.ccd", "the image ends at sector " + std::to_string(middle) +
                               ", before FIL_GRP.VDD does: cut short?"},
      {"cut-mdf/game.mds", "the image ends at sector " + std::to_string(middle) +
                               ", before FIL_GRP.VDD does: cut short?"},
      {"bad/game.mds",
       "sector " + std::to_string(middle) + " is damaged: its error correction cannot mend it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    scratch_dir work;
    const tool_outcome r = run_in((root->path / c.source).string(), work.path);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_NE(
        r.run.out.find(utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in vdd_readent\n") +
                       "  (reading the file failed: " + c.note + ")\n"),
        std::string::npos)
        << r.run.out;
    const tree got = files_in(work.path);
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), reference->size());
    for (const auto& [name, data] : got) {
      const auto want = reference->find(name);
      EXPECT_TRUE(want != reference->end() && want->second == data)
          << name << " is not the clean run's";
    }
  }

  // Damage its codes mend: wrong bytes in that sector's data, and in the volume descriptor.
  bytes mended = m1;
  mended[std::size_t{middle} * 2352 + 500] ^= 0xFF;
  mended[16 * 2352 + 20] ^= 0x01;
  put("mended/game.ccd", bytes_of(ccd));
  put("mended/game.img", mended);
  expect_clean({(root->path / "mended/game.ccd").string()});
}

TEST_F(ccd_mds_test, a_description_dropped_with_its_data_files_is_one_disc) {
  const bytes m2 = raw_image(*iso, raw_form::mode2_2352);
  const std::uint32_t n = sectors();
  const fs::path ccd = put("drop-ccd/Game.ccd", bytes_of(ccd_text({.tracks = {{true, 2, n, 0}}})));
  const fs::path img = put("drop-ccd/Game.img", m2);
  const fs::path sub = put("drop-ccd/Game.sub", bytes(96 * n, 0));
  const mds_image i = mds_build({.tracks = {{0xAC, m2}}});
  const fs::path mds = put("drop-mds/Game.mds", i.mds);
  const fs::path mdf = put("drop-mds/Game.mdf", i.mdf);
  const std::vector<std::vector<fs::path>> drops = {
      {img, ccd, sub},
      {sub, img, ccd},
      {mdf, mds},
  };
  for (const auto& drop : drops) {
    SCOPED_TRACE(drop.front().string());
    std::vector<std::string> sources;
    for (const fs::path& p : drop) sources.push_back(p.string());
    // One disc, so one run as with the description alone: into the working folder.
    expect_clean(sources);
  }
}

}  // namespace
