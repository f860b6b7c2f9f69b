#include "disc/disc_image.h"

#include "disc/cue.h"
#include "genisoimage.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// An image made by a real authoring tool, read from memory in every layout.
class disc_image_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path / "files/SUB");
    write_file(dir.path / "files/FIL_GRP.VDD", data);
    write_file(dir.path / "files/SUB/X.DAT", bytes{1, 2, 3});
    if (!make_iso(dir.path / "files", dir.path / "disc.iso")) {
      GTEST_SKIP() << "genisoimage is not installed (Debian package genisoimage)";
    }
    iso = read_file(dir.path / "disc.iso");
  }
  // The file of parts in image, or nullptr; the status of opening the disc, else of the
  // lookup, in *status. The disc is gone again when the file is returned.
  static source_ptr open(const bytes& image, const std::vector<std::string>& parts,
                         std::int32_t* status = nullptr) {
    disc_ptr d;
    source_ptr f;
    std::int32_t r = image_disc(memory_source(image), &d);
    if (r == 0) r = d->open(parts, &f, nullptr);
    if (status != nullptr) *status = r;
    return r == 0 ? std::move(f) : nullptr;
  }
  scratch_dir dir;
  const bytes data = numbered(100000);
  bytes iso;
};

TEST_F(disc_image_test, reads_a_file_byte_for_byte_in_every_layout) {
  const std::vector<std::pair<const char*, bytes>> images = {
      {"cooked", iso},
      {"Mode 1", raw_image(iso, raw_form::mode1_2352)},
      {"Mode 2 Form 1", raw_image(iso, raw_form::mode2_2352)},
      {"2336", raw_image(iso, raw_form::mode2_2336)},
      {"2448", raw_image(iso, raw_form::mode1_2448)},
  };
  // Reads that start and end inside sectors, span several, and run past the file's end.
  const std::pair<std::uint32_t, std::uint32_t> reads[] = {
      {0, 4}, {2047, 2}, {1000, 9000}, {98000, 2000}, {99990, 100}, {100000, 5}, {0, 100000}};
  for (const auto& [what, image] : images) {
    SCOPED_TRACE(what);
    source_ptr a = open(image, {"fil_grp.vdd"});
    ASSERT_TRUE(a);
    for (const auto& [at, n] : reads) {
      SCOPED_TRACE(testing::Message() << n << " bytes at " << at);
      bytes got(n, 0xA5);
      const std::int32_t r = a->read(at, got.data(), n);
      const std::uint32_t want = at >= data.size() ? 0 : std::min<std::uint32_t>(n, 100000 - at);
      ASSERT_EQ(r, static_cast<std::int32_t>(want));
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + r, data.begin() + at));
    }
  }
}

TEST_F(disc_image_test, finds_files_by_path_ignoring_case_and_version) {
  source_ptr a = open(iso, {"Sub", "x.dat"});
  ASSERT_TRUE(a);
  std::uint8_t b[8];
  EXPECT_EQ(a->read(0, b, 8), 3);
  EXPECT_EQ(b[2], 3);
  std::int32_t r = 0;
  EXPECT_FALSE(open(iso, {"SUB"}, &r)) << "a directory is no file";
  EXPECT_EQ(r, -201);
  EXPECT_FALSE(open(iso, {"FIL_GRP.VDD", "X"})) << "a file is no directory";
  EXPECT_FALSE(open(iso, {"FIL_GRP.VD"}));
  EXPECT_FALSE(open(iso, {"FIL_GRP.VDD;2"}));
  EXPECT_FALSE(open(bytes(100, 0), {"FIL_GRP.VDD"}, &r)) << "no disc image";
  EXPECT_EQ(r, -201);
}

TEST_F(disc_image_test, opens_images_and_cue_sheets_from_files) {
  disc_ptr d;
  source_ptr f;
  ASSERT_EQ(image_open(dir.path / "disc.iso", &d), 0);
  EXPECT_EQ(d->open({"FIL_GRP.VDD"}, &f, nullptr), 0);
  EXPECT_EQ(image_open(dir.path / "absent.iso", &d), -201);
  write_file(dir.path / "game.bin", raw_image(iso, raw_form::mode2_2352));
  const std::string cue =
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  write_file(dir.path / "game.cue", bytes(cue.begin(), cue.end()));
  ASSERT_EQ(image_open(dir.path / "game.cue", &d), 0);
  ASSERT_EQ(d->open({"SUB", "X.DAT"}, &f, nullptr), 0);
  std::uint8_t b[4];
  EXPECT_EQ(f->read(0, b, 4), 3);
}

// The name genisoimage was given for the volume (-V QUARRENFOLD), in every layout; none
// where the image holds no primary descriptor it can find.
TEST_F(disc_image_test, a_disc_is_labelled_with_its_volume_name) {
  for (const bytes& image : {iso, raw_image(iso, raw_form::mode2_2352)}) {
    disc_ptr d;
    ASSERT_EQ(image_disc(memory_source(image), &d), 0);
    EXPECT_EQ(d->label(), "QUARRENFOLD");
  }
  // The 32 bytes at byte 40 of sector 16, trailing spaces off, other bytes as they are.
  bytes named = iso;
  std::string odd = "  A/B\x01  C";
  odd.resize(32, ' ');
  std::copy(odd.begin(), odd.end(), named.begin() + 16 * 2048 + 40);
  disc_ptr d;
  ASSERT_EQ(image_disc(memory_source(named), &d), 0);
  EXPECT_EQ(d->label(), "  A/B\x01  C");
  // A descriptor whose magic is gone: no disc, no name.
  named[16 * 2048 + 1] = 'X';
  EXPECT_NE(image_disc(memory_source(named), &d), 0);
}

// The files a cue sheet takes when it is given beside them: each FILE it names that is
// there, and the one .bin read in place of a missing one.
TEST_F(disc_image_test, a_cue_sheet_takes_the_files_it_names) {
  const std::string multi =
      "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE track2.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
      "FILE \"gone.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
  std::vector<std::string> named;
  ASSERT_EQ(cue_files(multi, &named), 0);
  EXPECT_EQ(named, (std::vector<std::string>{"Game (Track 1).bin", "track2.bin", "gone.bin"}));
  for (const char* bad : {"", "TRACK 01 MODE1/2048\n", "FILE \"a.bin BINARY\n", "FILE\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(cue_files(bad, &named), -201);
  }
  EXPECT_EQ(cue_files(std::string("FILE a.bin BINARY\n\0", 19), &named), -201);

  const fs::path game = dir.path / "game";
  fs::create_directories(game);
  write_file(game / "Game (Track 1).bin", bytes{1});
  write_file(game / "track2.bin", bytes{2});
  write_file(game / "game.cue", bytes(multi.begin(), multi.end()));
  std::vector<fs::path> files;
  ASSERT_EQ(cue_sheet_files(game / "game.cue", &files), 0);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "Game (Track 1).bin");
  EXPECT_EQ(files[1].filename(), "track2.bin");
  // Its image missing, the folder's one .bin is read instead, and taken.
  const std::string other = "FILE \"old name.bin\" BINARY\n  TRACK 01 MODE1/2352\n";
  write_file(dir.path / "renamed.bin", bytes{3});
  write_file(dir.path / "other.cue", bytes(other.begin(), other.end()));
  ASSERT_EQ(cue_sheet_files(dir.path / "other.cue", &files), 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "renamed.bin");
  EXPECT_EQ(cue_sheet_files(dir.path / "disc.iso", &files), -201);
  EXPECT_EQ(cue_sheet_files(dir.path / "absent.cue", &files), -201);
}

// A playlist opens the first disc it names that holds the game's archives; what it names and
// cannot open is passed over, and said when nothing is left.
TEST_F(disc_image_test, a_playlist_opens_the_first_disc_that_holds_the_archives) {
  fs::create_directories(dir.path / "other");
  write_file(dir.path / "other/MUSIC.DAT", bytes(5000, 7));
  ASSERT_TRUE(make_iso(dir.path / "other", dir.path / "other.iso"));
  write_file(dir.path / "game.bin", raw_image(iso, raw_form::mode2_2352));
  const std::string cue =
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  write_file(dir.path / "game.cue", bytes(cue.begin(), cue.end()));
  const auto playlist = [&](const std::string& name, const std::string& text) {
    write_file(dir.path / name, bytes(text.begin(), text.end()));
    return dir.path / name;
  };
  const struct {
    const char* what;
    std::string text;
  } opens[] = {
      {"the other disc first", "#EXTM3U\nother.iso\ngame.cue\n"},
      {"a missing one and junk passed over", "gone.cue\nFIL_GRP.VDD\r\ndisc.iso\r\n"},
      {"an absolute path", (dir.path / "disc.iso").string() + "\n"},
      {"a playlist among them is not followed", "self.m3u\ngame.cue\n"},
  };
  write_file(dir.path / "files/FIL_GRP.VDD", data);
  for (const auto& c : opens) {
    SCOPED_TRACE(c.what);
    disc_ptr d;
    source_ptr f;
    ASSERT_EQ(image_open(playlist("self.m3u", c.text), &d), 0);
    ASSERT_EQ(d->open({"SUB", "X.DAT"}, &f, nullptr), 0);
    std::uint8_t b[4];
    EXPECT_EQ(f->read(0, b, 4), 3);
  }
  const struct {
    const char* what;
    std::string text;
    std::string cause;
  } refused[] = {
      {"no disc with the archives", "other.iso\n",
       "no disc that the playlist names holds the game's archives"},
      {"only missing ones", "gone.cue\ngame.cue.bak\n", "the playlist names gone.cue: not there"},
      {"only itself", "list.m3u8\n",
       "the playlist names list.m3u8: a playlist, which names images and is no image itself"},
      {"a file of no form", "files/FIL_GRP.VDD\n",
       "the playlist names files/FIL_GRP.VDD: not a disc image (ISO 9660) or cue sheet"},
      {"nothing named", "#EXTM3U\n\n", "a playlist that names no disc image"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    disc_ptr d;
    std::string cause;
    EXPECT_EQ(image_open(playlist("list.m3u8", c.text), &d, &cause), -201);
    EXPECT_EQ(cause, c.cause);
  }
  // The same text under another name is no playlist.
  std::string cause;
  disc_ptr d;
  EXPECT_EQ(image_open(playlist("list.txt", "disc.iso\n"), &d, &cause), -201);
  EXPECT_EQ(cause, "not a disc image (ISO 9660) or cue sheet");

  // Dropped beside its images, a playlist takes them, and what its cue sheets take.
  std::vector<fs::path> files;
  ASSERT_EQ(cue_sheet_files(playlist("both.m3u", "other.iso\ngone.iso\ngame.cue\n"), &files), 0);
  std::vector<std::string> taken;
  for (const fs::path& f : files) taken.push_back(f.filename().string());
  EXPECT_EQ(taken, (std::vector<std::string>{"other.iso", "game.cue", "game.bin"}));
}

// Every cut of the image either hides the file or gives the whole file, or a read error
// that says where the image ends; never a short file, a crash or a hang.
TEST_F(disc_image_test, a_truncated_image_never_breaks_the_reader) {
  const bytes m2 = raw_image(iso, raw_form::mode2_2352);
  for (const bytes* image : {static_cast<const bytes*>(&iso), &m2}) {
    const std::size_t step = image == &iso ? 1021 : 4999;
    int found = 0, cut_short = 0;
    for (std::size_t cut = 0; cut < image->size(); cut += step) {
      SCOPED_TRACE(cut);
      const bytes cut_image(image->begin(), image->begin() + static_cast<std::ptrdiff_t>(cut));
      source_ptr a = open(cut_image, {"FIL_GRP.VDD"});
      if (!a) continue;
      ++found;
      bytes got(data.size());
      const std::int32_t r = a->read(0, got.data(), static_cast<std::uint32_t>(got.size()));
      if (r == -601) {
        ++cut_short;
        const std::string why = a->fault();
        EXPECT_EQ(why.rfind("the image ends at sector ", 0), 0u) << why;
        EXPECT_TRUE(why.ends_with(", before FIL_GRP.VDD does: cut short?")) << why;
        continue;
      }
      ASSERT_EQ(r, static_cast<std::int32_t>(data.size()));
      EXPECT_TRUE(got == data);
    }
    EXPECT_GT(found, 0) << "some cuts keep the file's directory";
    EXPECT_GT(cut_short, 0) << "some cuts fall inside the file";
  }
}

// A read that reaches past the disc's end says at which sector the disc ends, also for a
// read that ends inside a sector and one of whole sectors.
TEST_F(disc_image_test, a_file_past_the_end_of_the_disc_is_a_read_error) {
  // The file's data begins at the sector of its extent: the image is cut 3 sectors and a
  // half into it.
  disc_ptr d;
  source_ptr whole;
  ASSERT_EQ(image_disc(memory_source(iso), &d), 0);
  ASSERT_EQ(d->open({"FIL_GRP.VDD"}, &whole, nullptr), 0);
  std::uint32_t extent = 0;
  for (std::uint32_t lba = 0; lba * 2048 < iso.size(); ++lba) {
    if (std::equal(data.begin(), data.begin() + 2048, iso.begin() + lba * 2048)) extent = lba;
  }
  ASSERT_GT(extent, 16u);
  const bytes cut(iso.begin(),
                  iso.begin() + static_cast<std::ptrdiff_t>((extent + 3) * 2048 + 1024));
  source_ptr a = open(cut, {"FIL_GRP.VDD"});
  ASSERT_TRUE(a);
  const auto ends = [](std::uint32_t sector) {
    return "the image ends at sector " + std::to_string(sector) +
           ", before FIL_GRP.VDD does: cut short?";
  };
  bytes got(data.size());
  struct read_case {
    std::uint32_t at, n;
    std::int32_t want;
    std::uint32_t missing;  // the first sector, from the extent on, that the read finds gone
  };
  const read_case cases[] = {
      {0, 3 * 2048, 3 * 2048, 0},       // what is there reads
      {3 * 2048, 1024, 1024, 0},        // the half sector there reads
      {0, 4 * 2048, -601, 3},           // whole sectors past the end
      {3 * 2048 + 1000, 100, -601, 3},  // inside the cut sector, past the cut
      {5 * 2048, 10, -601, 5},          // well past it
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " bytes at " << c.at);
    EXPECT_EQ(a->read(c.at, got.data(), c.n), c.want);
    if (c.want < 0) {
      EXPECT_EQ(a->fault(), ends(extent + c.missing));
    }
  }
  EXPECT_EQ(a->read(data.size(), got.data(), 10), 0) << "the file's own end is no error";
}

// Found by fuzzing the image reader: files that run past the end of their image, which the
// fuzz target once took for a read error of memory. Its raw sectors carry no sync either,
// and since raw sectors are checked a lookup may already fail on them: either way each
// archive ends in a read error that says why.
TEST(disc_image_regressions, a_file_past_the_image_end_fails_where_the_image_ends) {
  const bytes image = read_file(std::filesystem::path(QF_SOURCE_DIR) /
                                "fuzz/regressions/image/file-past-the-image-end");
  ASSERT_FALSE(image.empty());
  disc_ptr d;
  ASSERT_EQ(image_disc(memory_source(image), &d), 0);
  int cut_short = 0;
  for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
    SCOPED_TRACE(name);
    source_ptr f;
    std::string why;
    const std::int32_t opened = d->open({name}, &f, &why);
    if (opened != 0) {
      // Its raw sectors are damaged as well: the lookup is a read error that says so.
      EXPECT_EQ(opened, -601);
      EXPECT_NE(why, "");
      ++cut_short;
      continue;
    }
    bytes got(65536);
    for (std::uint64_t at = 0;;) {
      const std::int32_t n = f->read(at, got.data(), static_cast<std::uint32_t>(got.size()));
      if (n == -601) {
        ++cut_short;
        EXPECT_EQ(f->fault().rfind("the image ends at sector ", 0), 0u) << f->fault();
        EXPECT_TRUE(f->fault().ends_with(std::string(", before ") + name + " does: cut short?"))
            << f->fault();
        break;
      }
      ASSERT_GT(n, 0) << "the file ends before the image does";
      at += static_cast<std::uint64_t>(n);
    }
  }
  EXPECT_EQ(cut_short, 2) << "both archives of this image end in a read error that says why";
}

struct cue_case {
  const char* what;
  const char* text;
  bool found;
  const char* file;
  std::uint32_t size;
  std::uint64_t base;
};

TEST(cue_parse, takes_the_first_data_track) {
  const cue_case cases[] = {
      {"quoted name with a blank, Mode 2",
       "FILE \"my game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n", true,
       "my game.bin", 2352, 0},
      {"audio first, the data track at 00:02:05",
       "FILE game.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 MODE1/2352\n"
       "  INDEX 00 00:01:00\n  INDEX 01 00:02:05\n",
       true, "game.bin", 2352, (2 * 75 + 5) * 2352ull},
      {"keywords in lower case, 2336", "file g.bin binary\ntrack 1 mode2/2336\nindex 1 0:0:0\n",
       true, "g.bin", 2336, 0},
      {"audio only", "FILE a.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", false, "", 0, 0},
      {"unclosed quote", "FILE \"a.bin BINARY\n TRACK 01 MODE1/2048\n", false, "", 0, 0},
      {"a track before any file", "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", false, "", 0, 0},
      {"no text", "", false, "", 0, 0},
  };
  for (const cue_case& c : cases) {
    SCOPED_TRACE(c.what);
    cue_track t;
    ASSERT_EQ(cue_parse(c.text, &t), c.found ? 0 : -201);
    if (!c.found) continue;
    EXPECT_EQ(t.file, c.file);
    EXPECT_EQ(t.layout.size, c.size);
    EXPECT_EQ(t.base, c.base);
  }
  cue_track t;
  EXPECT_EQ(cue_parse(std::string("FILE a.bin BINARY\nTRACK 01 MODE1/2048\n\0", 40), &t), -201);
}

// Inputs the image fuzz target keeps: a cooked image cut inside its file, and a raw one with
// a sector of the file damaged beyond mending. Both are read errors that say why.
TEST(image_regressions, a_cut_file_and_an_unmendable_sector_are_read_errors_that_say_why) {
  const std::pair<const char*, const char*> cases[] = {
      {"cut-inside-a-file", "the image ends at sector 19, before FIL_GRP.VDD does: cut short?"},
      {"unmendable-sector", "sector 19 is damaged: its error correction cannot mend it"},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    const bytes image = read_file(fs::path(QF_SOURCE_DIR) / "fuzz/regressions/image" / name);
    disc_ptr d;
    ASSERT_EQ(image_disc(memory_source(image), &d), 0);
    source_ptr f;
    ASSERT_EQ(d->open({"FIL_GRP.VDD"}, &f, nullptr), 0);
    bytes got(4096);
    EXPECT_EQ(f->read(0, got.data(), 4096), -601);
    EXPECT_EQ(f->fault(), why);
  }
}

}  // namespace
