// The disc read from ECM files: the sample disc as raw Mode 1, Mode 2 and 2336-byte images
// kept as .bin.ecm gives the files of its folder byte for byte, alone and through a cue
// sheet that names the .bin or the .ecm; a damaged record stream is a read error, never a
// wrong picture; the newer kind of ECM file is refused with its cause; and the ECM 1.0
// encoder's own file gives exactly the pictures its notes list.
#include <algorithm>
#include <sstream>

#include "base/bytes.h"
#include "disc/iso9660.h"
#include "ecm_builder.h"
#include "genisoimage.h"
#include "harness.h"
#include "reference_run.h"
#include "sample_files.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;

class ecm_images_test : public reference_run_test<ecm_images_test> {
 protected:
  static void SetUpTestSuite() {
    if (put_disc()) take_reference(root->path / "disc");
  }
};

// The sectors the archive that ends last takes on the disc: from, to.
std::pair<std::uint32_t, std::uint32_t> last_archive(const bytes& iso) {
  sectors_ptr disc = layout_sectors(memory_source(iso), 0, {2048, 0}, sector_check::any_address);
  std::pair<std::uint32_t, std::uint32_t> last{0, 0};
  for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
    iso_file f{};
    EXPECT_EQ(iso_find(*disc, {name}, &f), 0) << name;
    const std::uint32_t end = f.extent + (f.length + 2047) / 2048;
    if (end > last.second) last = {f.extent, end};
  }
  return last;
}

TEST_F(ecm_images_test, every_raw_image_as_ecm_reads_as_the_folder) {
  struct form {
    const char* dir;
    raw_form raw;
    const char* mode;  // the cue sheet's
  };
  const form forms[] = {{"mode1", raw_form::mode1_2352, "MODE1/2352"},
                        {"mode2", raw_form::mode2_2352, "MODE2/2352"},
                        {"mode2336", raw_form::mode2_2336, "MODE2/2336"}};
  for (const form& f : forms) {
    SCOPED_TRACE(f.dir);
    const bytes ecm = ecm_encode(raw_image(iso, f.raw));
    const std::string dir = f.dir;
    expect_reference(put(dir + "/game.bin.ecm", ecm));
    // The sheet of game.bin, kept as game.bin.ecm beside it.
    expect_reference(put_text(dir + "/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 " +
                                                     std::string(f.mode) +
                                                     "\n    INDEX 01 00:00:00\n"));
    // A sheet that names the ECM file itself, and a name that says nothing.
    put(dir + "/named/disc.img.ecm", ecm);
    expect_reference(put_text(dir + "/named/disc.cue", "FILE \"disc.img.ecm\" BINARY\n  TRACK 01 " +
                                                           std::string(f.mode) +
                                                           "\n    INDEX 01 00:00:00\n"));
    expect_reference(put(dir + "/disc.dat", ecm));
  }
}

// Every way the record stream breaks inside the archive that ends last, a cut in the middle
// of its sectors: the pictures whose bytes lie past the damage are read errors, the others
// the folder's, and nothing is ever a wrong picture.
TEST_F(ecm_images_test, a_damaged_ecm_file_gives_read_errors_and_only_right_pictures) {
  const auto [from, to] = last_archive(iso);
  ASSERT_GT(to - from, 4u);
  const std::uint32_t k = from + (to - from) / 2;  // the sector the damage is in
  std::vector<ecm_record_at> records;
  const bytes file = ecm_encode(raw_image(iso, raw_form::mode2_2352), {}, &records);
  // Per sector a literal record (sync and header) and one type 2 item.
  ASSERT_EQ(records.size(), iso.size() / 2048 * 2);
  const ecm_record_at& head = records[2 * std::size_t{k}];
  const ecm_record_at& item = records[2 * std::size_t{k} + 1];
  ASSERT_EQ(head.type, 0);
  ASSERT_EQ(item.type, 2);

  const auto cut = [&](std::size_t n) {
    return bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // The file with the one byte of a record's type and count replaced by header.
  const auto with_header = [&](const ecm_record_at& r, const bytes& header) {
    bytes f = cut(r.file);
    f.insert(f.end(), header.begin(), header.end());
    f.insert(f.end(), file.begin() + static_cast<std::ptrdiff_t>(r.file + 1), file.end());
    return f;
  };
  bytes moved = file;
  moved[head.file + 1 + 14] ^= 0x01;  // the sector's frame number, a literal byte
  const struct {
    const char* what;
    bytes file;
    const char* says;
  } cases[] = {
      {"cut inside an item", cut(item.file + 1 + 1000), "cut short inside a record"},
      {"cut between records", cut(head.file), "ends without its end marker"},
      {"a count of 2^31", with_header(head, ecm_header(0, std::uint64_t{1} << 31)),
       "claims 2^31 items or more"},
      // Its items run on through the records after it and past the file's end: what they
      // rebuild to is no sector, and never passes for one.
      {"a count past the file's end", with_header(item, ecm_header(2, 100000)), "damaged"},
      {"a sector's address moved", moved, "holds the address of sector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_read_error(put("damaged/game.bin.ecm", c.file), reference_files, c.says);
  }
}

// Dropped together, as a file manager passes them, the sheet takes the ECM file that stands
// for its .bin: one disc, so one run as with the sheet alone, into the working folder.
TEST_F(ecm_images_test, a_cue_sheet_dropped_with_the_ecm_file_of_its_bin_takes_it) {
  const fs::path image = put("drop/game.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode2_2352)));
  const fs::path sheet = put_text(
      "drop/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  for (const auto& drop : {std::vector{image, sheet}, std::vector{sheet, image}}) {
    SCOPED_TRACE(drop.front().filename().string());
    scratch_dir work;
    tool_options o;
    for (const fs::path& p : drop) o.args.push_back(p.string());
    o.cwd = work.path;
    const tool_run r = run_tool_with(o).run;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner_text + done_lines(sample_files()) +
                         summary(sample_files().size(), "the current folder"));
    EXPECT_TRUE(files_in(work.path) == reference_files);
  }
}

TEST_F(ecm_images_test, the_newer_kind_of_ecm_file_is_refused_with_its_cause) {
  bytes newer = ecm_encode(raw_image(iso, raw_form::mode2_2352));
  newer[3] = 1;
  const fs::path file = put("newer/game.bin.ecm", newer);
  const fs::path sheet = put_text("newer/game.cue",
                                  "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                  "    INDEX 01 00:00:00\n");
  for (const fs::path& source : {file, sheet}) {
    SCOPED_TRACE(source.filename().string());
    scratch_dir out;
    const tool_run r = run_on(source, out.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(utf8_to_cp932("Error!  ファイルが見つかりません。> ")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(file not found: an ECM file of a newer, different kind: decode it to "
                         "a .bin first)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(files_in(out.path).empty());
  }
}

// The pictures a run writes from the ECM 1.0 encoder's file, alone and through the cue sheet
// of its .bin, are those its notes list, each by its SHA-256.
TEST_F(ecm_images_test, the_ecm_encoders_file_gives_the_pictures_of_its_notes) {
  const fs::path data = fs::path(QF_SOURCE_DIR) / "tests/data/ecm";
  const bytes listing = read_file(data / "pictures.sha256");
  std::map<std::string, std::string> want;
  std::istringstream lines(std::string(listing.begin(), listing.end()));
  for (std::string sum, name; lines >> sum >> name;) want[name] = sum;
  ASSERT_EQ(want.size(), 73u);
  const fs::path file = put("peer/game.bin.ecm", read_file(data / "game.bin.ecm"));
  const fs::path sheet = put_text(
      "peer/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  for (const fs::path& source : {file, sheet}) {
    SCOPED_TRACE(source.filename().string());
    scratch_dir out;
    const tool_run r = run_on(source, out.path);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> got;
    for (const auto& [name, bmp] : files_in(out.path)) got[name] = sha256_hex(bmp);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
