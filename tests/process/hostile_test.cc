// Damaged and crafted discs against the real executable: the exact messages and exit
// status, no file outside the working directory, no partial file, and (under the
// sanitizers) no report.
#include <algorithm>

#include "base/bytes.h"
#include "cnx_encoder.h"
#include "harness.h"
#include "pictures.h"
#include "sample_disc.h"

namespace {

namespace fs = std::filesystem;

// Builds the expected line as the bytes the tool prints: the literal is UTF-8 here and is compared
// as CP932. The newline is part of it, so lines can be joined with + and matched against the whole
// output.
std::string msg(const std::string& utf8) {
  return utf8_to_cp932("Error!  " + utf8 + "\n");
}
std::string done(const std::string& file) {
  return done_lines({file});
}

// Expected when the archive as a whole is turned down: this line alone, no picture and status 255.
// The drive letter in it is the answer "q" that expect_run types.
const std::string refused_dir = msg("このファイルは非対応です。> q:\\FIL_GRP.VDD");
const std::string short_picture = msg("不正な引数が入力されました。in bmp_out");

// A small disc on which every pass writes one picture.
std::vector<vdd_item> base_grp() {
  // The order matters: tests change records by index, 0 for F_A, 1 for OP0, 2 for TRUTH1 and 3 for
  // SAVEBG.
  return {{"F_A.TIM", numbered(12288)},
          {"OP0.TIM", numbered(640)},
          {"TRUTH1.BTX", numbered(96960)},
          {"SAVEBG.TIM", numbered(704)}};
}
// One line for each pass, in the order the passes run. A test that breaks one picture replaces
// only its line, which shows that the later passes still run.
const std::string base_out =
    done("F_A_0.BMP") + done("OP0.BMP") + done("TRUTH1.BMP") + done("SAVEBG.BMP");

class hostile_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(disc);
    fs::create_directories(inner);
    // The palettes stay the same for a whole test unless it writes this file again; FIL_GRP.VDD is
    // written anew before each run.
    write_file(disc / "FIL_SEQ.VDD", sample_archive(sample.seq));
  }
  // Runs the tool on the FIL_GRP.VDD given and checks everything a run must keep to.
  void expect_run(const bytes& grp, const std::string& printed, int status) {
    write_file(disc / "FIL_GRP.VDD", grp);
    // One test calls this many times, so pictures of the run before must go or they would count as
    // files of this one. The folder itself stays, being the working directory of the tool.
    for (const auto& e : fs::directory_iterator(inner)) fs::remove_all(e.path());
    const tool_run r = run_tool("q\n", {{"QUARRENFOLD_DRIVE_Q", disc.string()}}, inner);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(after_answer(r.out), printed);

    // Only the files announced, each whole; nothing beside the working directory.
    std::vector<std::string> announced;
    // Takes the file names out of the expected text, so no test lists them twice. The marker is 7
    // characters long: for "done > OP0.BMP\n" at 0, eol is 14 and the name is the 14 - 0 - 7 = 7
    // characters from position 7. Each such line must end in a newline.
    for (std::size_t p = 0; (p = printed.find("done > ", p)) != std::string::npos;) {
      const std::size_t eol = printed.find('\n', p);
      announced.push_back(printed.substr(p + 7, eol - p - 7));
      p = eol;
    }
    // The lines come in the order of the passes, so they are sorted before the comparison with the
    // folder's listing.
    std::sort(announced.begin(), announced.end());
    const std::vector<std::string> present = file_names(inner);
    for (const std::string& f : present) EXPECT_GT(read_bmp(inner / f).width, 0u) << f;
    EXPECT_EQ(present, announced);
    std::size_t beside = 0;
    // A name such as ../SEL.TIM, if followed, would leave a file here, one level above the working
    // directory, and make the count 3.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(work.path)) ++beside;
    EXPECT_EQ(beside, 2u) << "only the disc and the working directory";
  }
  void expect_run(const std::vector<vdd_item>& grp, const std::string& printed, int status) {
    expect_run(vdd_build(grp), printed, status);
  }

  const sample_disc sample = make_sample_disc();
  scratch_dir work;
  // Members are initialised in the order they are declared, so work must stay above the two paths
  // built from it.
  const fs::path disc = work.path / "disc";
  const fs::path inner = work.path / "out";
};

TEST_F(hostile_test, record_counts) {
  expect_run(base_grp(), base_out, 0);
  // 416 records is the most that is accepted. The loop adds empty records Z4 to Z415, which change
  // nothing in the output; Z416 then makes 417, and the whole archive is refused.
  std::vector<vdd_item> full = base_grp();
  while (full.size() < 416) full.push_back({"Z" + std::to_string(full.size()), {}});
  expect_run(full, base_out, 0);
  full.push_back({"Z416", {}});
  expect_run(full, refused_dir, 255);
  // Only the count field changes, the four records stay. 0x80000004 holds the true count, 4, in
  // its low bits, so it is refused only if the top bit is looked at too.
  for (std::uint32_t count : {0u, 417u, 0xFFFFFFFFu, 0x80000004u}) {
    SCOPED_TRACE(count);
    bytes grp = vdd_build(base_grp());
    vdd_set_count(grp, count);
    expect_run(grp, refused_dir, 255);
  }
}

TEST_F(hostile_test, truncated_at_every_byte_of_the_directory) {
  const bytes grp = vdd_build(base_grp());
  // The directory is a count of 4 bytes and 24 bytes for each of the 4 records: 100 bytes. The
  // loop cuts at 0 to 99, and the cut at exactly 100 is the separate case after it.
  const std::size_t dir_end = 4 + 24 * 4;
  for (std::size_t cut = 0; cut < dir_end; ++cut) {
    SCOPED_TRACE(cut);
    expect_run(bytes(grp.begin(), grp.begin() + static_cast<std::ptrdiff_t>(cut)), refused_dir,
               255);
  }
  // The directory whole, the data gone: every entry reads as 0 bytes.
  expect_run(bytes(grp.begin(), grp.begin() + dir_end),
             not_found("face") + short_picture + not_found("ending") + short_picture, 255);
}

TEST_F(hostile_test, sectors_and_sizes) {
  const std::string no_face =
      not_found("face") + done("OP0.BMP") + done("TRUTH1.BMP") + done("SAVEBG.BMP");
  // Only record 0 points outside the archive, so the face pass alone fails. The other three
  // pictures are still written, yet the one failure sets the status to 255.
  for (std::uint32_t sector : {0x000FFFFFu, 0x00100001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(sector);
    bytes grp = vdd_build(base_grp());
    vdd_set_sector(grp, 0, sector);
    expect_run(grp, no_face, 255);
  }
  bytes grp = vdd_build(base_grp());
  vdd_set_size(grp, 1, 0);  // OP0 reads as 0 bytes: less than one row
  expect_run(grp, done("F_A_0.BMP") + short_picture + done("TRUTH1.BMP") + done("SAVEBG.BMP"), 255);
  // Built again so that the size of 0 given to OP0 does not carry over into this case.
  grp = vdd_build(base_grp());
  vdd_set_size(grp, 3, 0xFFFFFFFFu);  // larger than any buffer: SAVEBG is skipped
  // Unlike a size of 0, this one costs the picture without a message and leaves the status at 0.
  expect_run(grp, done("F_A_0.BMP") + done("OP0.BMP") + done("TRUTH1.BMP"), 0);
}

TEST_F(hostile_test, names_that_must_not_become_files) {
  // No line stands in for the lost picture, not even a "not found" one: in this mode only the
  // status tells that a name was refused.
  const std::string without_op = done("F_A_0.BMP") + done("TRUTH1.BMP") + done("SAVEBG.BMP");
  const char* names[] = {
      "OP0123456789ABCD",  // 16 bytes, no zero
      "OP\x82\xa0.TIM",    // Shift-JIS
      "OP/X.TIM",         "OP\\X.TIM", "OP/../../X.TIM", "OP:X.TIM", "OP\x01.TIM",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::vector<vdd_item> grp = base_grp();
    grp[1].name = name;
    expect_run(grp, without_op, 255);
  }
  // A record after SELEBG is written whatever its name: device names and paths are refused.
  for (const char* name : {"CON.TIM", "aux", "LPT1.X.Y", "../SEL.TIM", "NUL  .TIM"}) {
    SCOPED_TRACE(name);
    std::vector<vdd_item> grp = base_grp();
    // SELEBG itself must be written, so its line is expected in each case and only the record
    // behind it is missing.
    grp.push_back({"SELEBG.TIM", numbered(704)});
    grp.push_back({name, numbered(512)});
    expect_run(grp, base_out + done("SELEBG.BMP"), 255);
  }
}

// Given as a SOURCE, the tool says which picture a refused name costs, with its bytes
// shown so that none of them reaches the terminal raw.
TEST_F(hostile_test, a_refused_name_is_told_in_a_note) {
  const std::pair<const char*, const char*> names[] = {
      {"OP/../../X.TIM", "OP/../../X.TIM"},
      {"OP\x01\x1b[2J.TIM", "OP\\x01\\x1B[2J.TIM"},
  };
  for (const auto& [name, shown] : names) {
    // The trace uses the escaped form, as the raw name would send its control bytes to the
    // terminal of whoever runs the test.
    SCOPED_TRACE(shown);
    std::vector<vdd_item> grp = base_grp();
    grp[1].name = name;
    write_file(disc / "FIL_GRP.VDD", vdd_build(grp));
    for (const auto& e : fs::directory_iterator(inner)) fs::remove_all(e.path());
    tool_options o;
    // The folder is given as an argument here, so no drive letter is typed and the output differs
    // from that of expect_run.
    o.args = {disc.string()};
    o.cwd = inner;
    const tool_outcome r = run_tool_with(o);
    EXPECT_EQ(r.run.status, 255);
    const std::string note =
        std::string("  (the picture of ") + shown + " is left out: no file may have its name)\n";
    // Compared from the first picture's line to the very end. The note stands where the line of
    // OP0 would have been, and the summary counts the 3 pictures written, not the refused one.
    EXPECT_EQ(r.run.out.substr(r.run.out.find("done > ")),
              done("F_A_0.BMP") + note + done("TRUTH1.BMP") + done("SAVEBG.BMP") +
                  summary(3, "the current folder") +
                  "not every picture could be extracted: see the messages above\n");
  }
}

TEST_F(hostile_test, cnx_headers) {
  struct cnx_case {
    const char* what;
    std::uint32_t declared;
    std::size_t data;
    std::string printed;
    int status;
  };
  const std::string rest = done("TRUTH1.BMP") + done("SAVEBG.BMP");
  // The capacity is 122880 bytes. A declared size above it fails in dec_cnxdat, while 0 is within
  // it and fails in dec_cnxlz. Either way the demo pass then also reports that it found nothing,
  // and the passes after it go on.
  const cnx_case cases[] = {
      {"size 0", 0, 640,
       done("F_A_0.BMP") + msg("データ領域を超えました。in dec_cnxlz") + not_found("demo") + rest,
       255},
      {"size equal to the capacity", 122880, 122880, base_out, 0},
      {"capacity + 1", 122881, 122881,
       done("F_A_0.BMP") + msg("データ領域を超えました。in dec_cnxdat") + not_found("demo") + rest,
       255},
      {"2^30 + 1", (1u << 30) + 1, 640,
       done("F_A_0.BMP") + msg("データ領域を超えました。in dec_cnxdat") + not_found("demo") + rest,
       255},
  };
  for (const cnx_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes box = cnx_encode(numbered(c.data));
    // Overwrites the size the encoder stored, highest byte first: 122880 is 0x0001E000 and becomes
    // 00 01 E0 00. The packed data stays as it was, so declared and real size can disagree.
    box[12] = static_cast<std::uint8_t>(c.declared >> 24);
    box[13] = static_cast<std::uint8_t>(c.declared >> 16);
    box[14] = static_cast<std::uint8_t>(c.declared >> 8);
    box[15] = static_cast<std::uint8_t>(c.declared);
    std::vector<vdd_item> grp = base_grp();
    grp[1].data = box;
    expect_run(grp, c.printed, c.status);
  }
}

TEST_F(hostile_test, every_palette_source_missing_in_turn) {
  // Sources that cost a picture before the last one. The demo pass needs all three of its files:
  // without any one of them OP0 is not written.
  const struct {
    const char* source;
    std::string printed;
  } cases[] = {
      {"MESC_SEQ.SEQ",
       not_found("MESC_SEQ.SEQ") + done("OP0.BMP") + done("TRUTH1.BMP") + done("SAVEBG.BMP")},
      {"DEMO_A.SEQ",
       done("F_A_0.BMP") + not_found("DEMO_A.SEQ") + done("TRUTH1.BMP") + done("SAVEBG.BMP")},
      {"DEMO_R.SEQ",
       done("F_A_0.BMP") + not_found("DEMO_R.SEQ") + done("TRUTH1.BMP") + done("SAVEBG.BMP")},
      {"DEMO_S.SEQ",
       done("F_A_0.BMP") + not_found("DEMO_S.SEQ") + done("TRUTH1.BMP") + done("SAVEBG.BMP")},
      {"STAFF.SEQ",
       done("F_A_0.BMP") + done("OP0.BMP") + not_found("STAFF.SEQ") + done("SAVEBG.BMP")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // A fresh copy for each case, so that exactly one source is missing at a time.
    std::vector<sample_entry> seq = sample.seq;
    std::erase_if(seq, [&](const sample_entry& e) { return e.name == c.source; });
    write_file(disc / "FIL_SEQ.VDD", sample_archive(seq));
    expect_run(base_grp(), c.printed, 255);
  }
  // Each of these five is needed by the last pass, so losing any one costs SAVEBG and nothing
  // else.
  for (const char* source :
       {"MAP_SEQ.SEQ", "SAVE_SEQ.SEQ", "CSEL_SEQ.SEQ", "DEMO_SEQ.SEQ", "RANK_SEQ.SEQ"}) {
    SCOPED_TRACE(source);
    std::vector<sample_entry> seq = sample.seq;
    std::erase_if(seq, [&](const sample_entry& e) { return e.name == source; });
    write_file(disc / "FIL_SEQ.VDD", sample_archive(seq));
    expect_run(base_grp(),
               done("F_A_0.BMP") + done("OP0.BMP") + done("TRUTH1.BMP") + not_found(source), 255);
  }
}

}  // namespace
