// CHD files whose hunks are zstd-compressed (the CD codec cdzs and the generic zstd), made by
// chdman 0.289, the first producer to write them: they give the files of the disc's folder,
// and a damaged zstd hunk is a read error for the archive that holds it, never a wrong
// picture.
#include <cstdlib>
#include <sstream>
#include <vector>

#include "base/bytes.h"
#include "disc/chd/chd_map.h"
#include "disc/iso9660.h"
#include "genisoimage.h"
#include "harness.h"
#include "newer_chdman.h"
#include "reference_run.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

#ifdef QF_HAVE_ZSTD

class chd_zstd_test : public reference_run_test<chd_zstd_test> {
 protected:
  static void SetUpTestSuite() {
    if (!put_disc()) return;
    chdman = newer_chdman(&why);
    if (chdman.empty()) return;
    put("mode2.bin", raw_image(iso, raw_form::mode2_2352));
    put("mode1.bin", raw_image(iso, raw_form::mode1_2352));
    put_text("mode2.cue", "FILE \"mode2.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    put_text("mode1.cue", "FILE \"mode1.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
    put_text("cooked.cue", "FILE \"disc.iso\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n");
    // The reference: the disc's own folder.
    take_reference(root->path / "disc");
  }
  // Makes name.chd of the cue sheet input with chdman 0.289's extra arguments.
  static fs::path chd(const std::string& name, const std::string& input, const std::string& args) {
    const fs::path out = root->path / (name + ".chd");
    int status = 0;
    const std::string said = run_newer_chdman(
        chdman,
        "createcd -f -i '" + (root->path / input).string() + "' -o '" + out.string() + "' " + args,
        &status);
    EXPECT_EQ(status, 0) << said;
    return out;
  }
  // How many hunks of the file chdman says the codec it calls name compressed.
  static long hunks_of(const fs::path& file, const std::string& name) {
    int status = 0;
    std::istringstream info(
        run_newer_chdman(chdman, "info -v -i '" + file.string() + "'", &status));
    EXPECT_EQ(status, 0);
    // The table's rows: the count, the share, the codec's name padded with spaces.
    for (std::string line; std::getline(info, line);) {
      std::istringstream row(line);
      long count = 0;
      std::string share, rest;
      if (!(row >> count >> share) || share.empty() || share.back() != '%') continue;
      std::getline(row >> std::ws, rest);
      while (!rest.empty() && rest.back() == ' ') rest.pop_back();
      if (rest == name) return count;
    }
    return 0;
  }

  static inline fs::path chdman;
};

TEST_F(chd_zstd_test, cdzs_and_zstd_chds_give_the_folders_files) {
  struct zstd_case {
    const char* name;
    const char* input;
    const char* args;
    std::vector<const char*> codecs;  // as chdman names them: each compressed some hunks
  };
  const zstd_case cases[] = {
      {"cdzs-cdzl-cdfl", "mode2.cue", "-c cdzs,cdzl,cdfl", {"CD Zstandard"}},
      {"cdzs", "mode2.cue", "-c cdzs", {"CD Zstandard"}},
      {"cdzs-mode1", "mode1.cue", "-c cdzs", {"CD Zstandard"}},
      // 32 frames a hunk: the sector stream's length takes 3 bytes.
      {"cdzs-32-frames", "mode2.cue", "-c cdzs -hs 78336", {"CD Zstandard"}},
      {"zstd", "mode2.cue", "-c zstd", {"Zstandard"}},
      // Each zstd codec in a slot of its own, the other codecs' hunks between theirs.
      {"zstd-zlib-cdzs", "cooked.cue", "-c zstd,zlib,cdzs", {"Zstandard", "CD Zstandard"}},
  };
  for (const zstd_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = chd(c.name, c.input, c.args);
    for (const char* codec : c.codecs) {
      EXPECT_GT(hunks_of(file, codec), 0) << "no hunk is " << codec;
    }
    expect_reference(file);
  }
}

// The map's entry of the first hunk compressed with slot 0's codec whose frames all lie among
// the disc's sectors first to last (a track from the file's first frame, without pregap).
map_entry zstd_hunk_among(const bytes& file, std::uint32_t first, std::uint32_t last,
                          std::uint32_t* hunk) {
  const std::uint64_t logical = get_be64(file.data() + 32);
  const std::uint32_t hunk_size = get_be32(file.data() + 56);
  map_place p{};
  p.at = get_be64(file.data() + 40);
  p.hunks = static_cast<std::uint32_t>((logical + hunk_size - 1) / hunk_size);
  p.kept = p.hunks;
  p.hunk_size = hunk_size;
  p.unit_size = 2448;
  p.file_size = file.size();
  std::vector<map_entry> map;
  const char* cause = nullptr;
  EXPECT_EQ(chd_read_compressed_map(*memory_source(file), p, &map, &cause), 0);
  const std::uint32_t frames = hunk_size / 2448;
  for (std::uint32_t h = first / frames; h < map.size() && h <= last / frames; ++h) {
    if (map[h].kind == 0 && h * frames >= first && (h + 1) * frames - 1 <= last) {
      *hunk = h;
      return map[h];
    }
  }
  ADD_FAILURE() << "no hunk of slot 0 among sectors " << first << " to " << last;
  return {};
}

TEST_F(chd_zstd_test, a_damaged_zstd_hunk_is_a_read_error_and_no_wrong_picture) {
  sectors_ptr disc = layout_sectors(memory_source(iso), 0, {2048, 0}, sector_check::any_address);
  iso_file grp{};
  ASSERT_EQ(iso_find(*disc, {"FIL_GRP.VDD"}, &grp), 0);
  // A hunk from the middle of the archive of pictures, damaged in one byte.
  struct damage_case {
    const char* what;
    const char* args;
    bool cd;       // a cdzs hunk, damaged in one of its streams, else a zstd one
    bool subcode;  // in its subcode stream, else in its sector stream
  };
  const damage_case cases[] = {
      {"zstd", "-c zstd", false, false},
      {"cdzs, its sectors", "-c cdzs", true, false},
      {"cdzs, its subcode", "-c cdzs", true, true},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes file = read_file(chd("damaged", "mode2.cue", c.args));
    ASSERT_GE(file.size(), 124u);
    std::uint32_t hunk = 0;
    const std::uint32_t middle = grp.extent + grp.length / 2048 / 2;
    const map_entry e = zstd_hunk_among(file, middle, grp.extent + grp.length / 2048 - 1, &hunk);
    ASSERT_GT(e.length, 16u);
    ASSERT_LE(e.offset + e.length, file.size());
    std::size_t at = e.offset + e.length / 2;
    if (c.cd) {
      // An ECC bitmap of a byte (8 frames), the sector stream's length, the two streams.
      const std::uint32_t sectors = get_be16(file.data() + e.offset + 1);
      ASSERT_LT(3u + sectors, e.length);
      at = c.subcode ? e.offset + 3 + sectors + (e.length - 3 - sectors) / 2
                     : e.offset + 3 + sectors / 2;
    }
    file[at] ^= 0x10;
    SCOPED_TRACE("hunk " + std::to_string(hunk) + ", byte " + std::to_string(at));
    expect_read_error(put("damaged.chd", file), reference_files);
  }
}

#else

TEST(chd_zstd_test, cdzs_and_zstd_chds_give_the_folders_files) {
  GTEST_SKIP() << "the tool is built without zstd (Debian package libzstd-dev)";
}

#endif

}  // namespace
