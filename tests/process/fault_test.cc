// Real faults against the real executable: read errors on the disc, failing writes, a
// file-size limit, links and FIFOs where the tool writes or reads, lost console output and
// an interrupted run. Every case checks the messages and the exit status, that every file
// left is byte for byte the clean run's file of that name, that nothing outside the output
// folder changed and no temporary file is left, and that the run ended within seconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "genisoimage.h"
#include "harness.h"
#include "sample_disc.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

// Every file below dir by its relative path; a FIFO or a link shows as such.
tree snapshot(const fs::path& dir) {
  tree t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st)) {
      const std::string to = fs::read_symlink(e.path()).string();
      t[rel] = bytes(to.begin(), to.end());
      t[rel].insert(t[rel].begin(), {'@', '>'});
    } else if (fs::is_fifo(st)) {
      t[rel] = {'|'};
    } else if (fs::is_regular_file(st)) {
      t[rel] = read_file(e.path());
    }
  }
  return t;
}

std::string read_error(const std::string& operation) {
  return utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in " + operation + "\n");
}

const std::string write_error =
    utf8_to_cp932("Error!  ファイルの書き込みに失敗しました。in bmp_out\n");

// Where each pass's files begin in the run's order, and where the last ends: a pass that
// fails to write a picture writes none after it.
constexpr std::size_t pass_starts[] = {0, 9, 18, 31, 43};

std::size_t end_of_pass(std::size_t i) {
  for (std::size_t s : pass_starts) {
    if (s > i) return s;
  }
  return pass_starts[4];
}

class fault_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new scratch_dir;
    have_iso = put_sample_disc(root->path);
    grp = read_file(root->path / "disc" / "FIL_GRP.VDD");
    seq = read_file(root->path / "disc" / "FIL_SEQ.VDD");
    scratch_dir work;
    clean = run_tool("q\n", {{"QUARRENFOLD_DRIVE_Q", (root->path / "disc").string()}}, work.path);
    clean_files = snapshot(work.path);
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  void SetUp() override {
#ifndef QF_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built on Linux only";
#endif
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean_files.size(), sample_files().size());
    fresh();
  }
  // A new output folder, and a folder beside it that no run may touch.
  void fresh() {
    box.emplace();
    fs::create_directories(out());
    fs::create_directories(outside());
    write_file(outside() / "keep", {'k'});
  }
  fs::path out() const {
    return box->path / "out";
  }
  fs::path log() const {
    return box->path / "faults.log";
  }
  // The faults the library gave in the last run, one word each.
  std::string faults_given() const {
    const bytes b = read_file(log());
    return std::string(b.begin(), b.end());
  }
  fs::path outside() const {
    return box->path / "outside";
  }

  // Runs the tool on drive Q at where with the fault library and the fault settings env.
  tool_outcome run(const env_list& faults, tool_options o = {},
                   const fs::path& where = root->path / "disc") {
    const tree disc_before = snapshot(root->path);
    const tree outside_before = snapshot(outside());
    o.input = "q\n";
    o.cwd = out();
    o.env = faults;
#ifdef QF_FAULT_SHIM
    o.env.emplace_back("LD_PRELOAD", QF_FAULT_SHIM);
#endif
    // The sanitizers' runtime need not come first: the fault library takes only fopen, fdopen,
    // fileno, pread and linkat, and hands every call it does not fail on to the next.
    o.env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    o.env.emplace_back("QUARRENFOLD_DRIVE_Q", where.string());
    o.env.emplace_back("QF_FAULT_LOG", log().string());
    const tool_outcome r = run_tool_with(o);
    EXPECT_FALSE(r.timed_out) << "the run did not end within seconds";
    EXPECT_EQ(snapshot(root->path), disc_before) << "the disc or its folder changed";
    EXPECT_EQ(snapshot(outside()), outside_before) << "a file outside the output folder changed";
    return r;
  }

  // Checks what the run left in the output folder: the files named and no others, each the
  // clean run's file, and no temporary file. Files named in except, which the test put
  // there, are left aside.
  void expect_files(const std::vector<std::string>& want,
                    const std::set<std::string>& except = {}) {
    const tree got = snapshot(out());
    std::vector<std::string> names;
    for (const auto& [name, data] : got) {
      if (except.count(name) != 0) continue;
      names.push_back(name);
      EXPECT_NE(fs::path(name).extension(), ".tmp") << "a temporary file is left: " << name;
      const auto c = clean_files.find(name);
      if (c == clean_files.end()) continue;
      EXPECT_TRUE(data == c->second) << name << " is not the clean run's file";
    }
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
  }

  static scratch_dir* root;
  static bytes grp, seq;
  static bool have_iso;
  static tool_run clean;
  static tree clean_files;
  std::optional<scratch_dir> box;
};

scratch_dir* fault_test::root = nullptr;
bytes fault_test::grp;
bytes fault_test::seq;
bool fault_test::have_iso = false;
tool_run fault_test::clean;
tree fault_test::clean_files;

// A read fault in an entry of FIL_GRP.VDD costs the entry's pictures and those whose colours
// depend on it, and no others; no picture is written with colours it does not have.
struct entry_fault {
  const char* entry;
  std::uint32_t at;               // where in the entry the bad byte lies
  std::vector<std::string> lost;  // the pictures not written, consecutive in the run's order
};

const std::vector<entry_fault>& entry_faults() {
  static const std::vector<entry_fault> cases = {
      // A sheet whose first sector fails may have been any size: the later sheets' CLUTs
      // are not known, and their pictures are left out.
      {"F_KAI.TIM", 0, files_from(0, 9)},
      // Its header read: it takes its CLUT, and the sheets after it keep theirs.
      {"F_RIN.TIM", 15000, {"F_RIN_0.BMP", "F_RIN_1.BMP"}},
      // Whether a picture whose first sector fails takes a row is not known either.
      {"OP01.TIM", 0, files_from(10, 18)},
      {"ED00.TIM", 4000, {"ED00.BMP"}},
      {"BOARD0.SCR", 3000, {"BOARD0_0.BMP", "BOARD1_1.BMP"}},
      {"BOARD2.SCR", 70000, files_from(20, 25)},
      // The header of the compressed raster reads: its size says it holds two pictures.
      {"TRUTH1.BTX", 20000, {"TRUTH1.BMP", "TRUTH2.BMP"}},
      // Its header does not: how many CLUTs it would take is not known, so the ending
      // pictures after it are left out rather than coloured by a guess.
      {"TRUTH1.BTX", 1, {"TRUTH1.BMP", "TRUTH2.BMP", "TRUTH3.BMP"}},
      {"SAVEBG.TIM", 100, {"SAVEBG.BMP"}},
      // The select group takes its CLUTs by position, whatever the others read.
      {"SELCUR2.TIM", 0, {"SELCUR2.BMP"}},
      {"TTL_PUSH.TIM", 7000, {"TTL_PUSH.BMP"}},
  };
  return cases;
}

TEST_F(fault_test, a_persistent_read_error_costs_only_the_pictures_it_touches) {
  const auto offsets = entry_offsets(grp);
  for (const entry_fault& c : entry_faults()) {
    SCOPED_TRACE(testing::Message() << c.entry << " at byte " << c.at);
    fresh();
    ASSERT_LT(c.at, offsets.at(c.entry).second) << "the bad byte lies in the entry";
    const std::uint32_t at = offsets.at(c.entry).first + c.at;
    const tool_outcome r =
        run({{"QF_FAULT_READ_FILE", "FIL_GRP.VDD"}, {"QF_FAULT_READ_AT", std::to_string(at)}});
    EXPECT_EQ(r.run.status, 255);
    const std::size_t first = index_of(c.lost.front());
    std::vector<std::string> kept = files_from(0, first);
    const std::vector<std::string> rest = files_from(first + c.lost.size(), sample_files().size());
    EXPECT_EQ(after_answer(r.run.out),
              done_lines(kept) + read_error("vdd_readent") + done_lines(rest));
    kept.insert(kept.end(), rest.begin(), rest.end());
    expect_files(kept);
  }
}

// Given a SOURCE, the pictures left out for an entry that did not read are told in a note.
TEST_F(fault_test, pictures_left_out_for_an_unread_entry_are_told) {
  const std::uint32_t at = entry_offsets(grp).at("TRUTH1.BTX").first + 1;
  tool_options o;
  o.args = {(root->path / "disc").string()};
  const tool_outcome r =
      run({{"QF_FAULT_READ_FILE", "FIL_GRP.VDD"}, {"QF_FAULT_READ_AT", std::to_string(at)}}, o);
  EXPECT_EQ(r.run.status, 255);
  const std::string told = read_error("vdd_readent") +
                           "  (reading the file failed: FIL_GRP.VDD: Input/output error)\n"
                           "  (the ending pictures after TRUTH1.BTX are left out: it could not "
                           "be read, so their colours are not known)\n" +
                           done_lines(files_from(31, 43));
  EXPECT_NE(r.run.out.find(done_lines({"TRUTH0.BMP"}) + told), std::string::npos) << r.run.out;
}

TEST_F(fault_test, a_read_error_that_passes_on_a_later_try_costs_nothing) {
  const auto offsets = entry_offsets(grp);
  const auto seq_offsets = entry_offsets(seq);
  const std::pair<const char*, std::uint32_t> faults[] = {
      {"FIL_GRP.VDD", 10},  // the directory
      {"FIL_GRP.VDD", offsets.at("F_KAI.TIM").first},
      {"FIL_GRP.VDD", offsets.at("BOARD2.SCR").first + 100000},
      {"FIL_SEQ.VDD", 2},
      {"FIL_SEQ.VDD", seq_offsets.at("STAFF.SEQ").first + 20},
  };
  for (const auto& [file, at] : faults) {
    SCOPED_TRACE(testing::Message() << file << " at byte " << at);
    fresh();
    const tool_outcome r = run({{"QF_FAULT_READ_FILE", file},
                                {"QF_FAULT_READ_AT", std::to_string(at)},
                                {"QF_FAULT_READ_TIMES", "2"}});
    EXPECT_EQ(faults_given(), "read\nread\n") << "both failing tries happened";
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, clean.out);
    expect_files(sample_files());
  }
}

TEST_F(fault_test, read_errors_in_directories_and_palette_files) {
  const auto seq_offsets = entry_offsets(seq);
  struct dir_case {
    const char* what;
    const char* file;
    std::uint32_t at;
    std::string printed;
    std::vector<std::string> files;
  };
  const dir_case cases[] = {
      {"FIL_GRP.VDD's directory", "FIL_GRP.VDD", 30, read_error("vdd_loaddir"), {}},
      // Every pass looks its palette files up in the directory of FIL_SEQ.VDD.
      {"FIL_SEQ.VDD's directory",
       "FIL_SEQ.VDD",
       30,
       read_error("vdd_readseq") + read_error("vdd_readseq") + read_error("vdd_readseq") +
           read_error("vdd_readseq"),
       {}},
      {"the face palettes", "FIL_SEQ.VDD", seq_offsets.at("MESC_SEQ.SEQ").first + 9,
       read_error("vdd_readseq") + done_lines(files_from(9, 43)), files_from(9, 43)},
  };
  for (const dir_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const tool_outcome r =
        run({{"QF_FAULT_READ_FILE", c.file}, {"QF_FAULT_READ_AT", std::to_string(c.at)}});
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(after_answer(r.run.out), c.printed);
    expect_files(c.files);
  }
}

TEST_F(fault_test, read_errors_in_a_disc_image) {
  if (!have_iso) GTEST_SKIP() << "genisoimage is not installed (Debian package genisoimage)";
  const fs::path iso = root->path / "disc.iso";
  const bytes image = read_file(iso);
  // Where FIL_GRP.VDD lies in the image, found by its bytes.
  const auto at = std::search(image.begin(), image.end(), grp.begin(), grp.begin() + 4096);
  ASSERT_NE(at, image.end());
  const auto grp_at = static_cast<std::uint32_t>(at - image.begin());
  const std::uint32_t rin = grp_at + entry_offsets(grp).at("F_RIN.TIM").first + 100;

  struct image_case {
    const char* what;
    std::uint32_t at;
    const char* times;
    std::string printed;
    std::vector<std::string> files;
  };
  const image_case cases[] = {
      {"the volume descriptor", 16 * 2048 + 1, "", read_error("vdd_loaddir"), {}},
      {"the volume descriptor, once", 16 * 2048 + 1, "1", after_answer(clean.out), sample_files()},
      // The sheet's first sector fails: the sheet after it is left out too.
      {"a face sheet", rin, "",
       done_lines(files_from(0, 6)) + read_error("vdd_readent") + done_lines(files_from(9, 43)),
       [] {
         auto v = files_from(0, 6);
         const auto rest = files_from(9, 43);
         v.insert(v.end(), rest.begin(), rest.end());
         return v;
       }()},
      {"a face sheet, once", rin, "1", after_answer(clean.out), sample_files()},
  };
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    env_list env = {{"QF_FAULT_READ_FILE", "disc.iso"}, {"QF_FAULT_READ_AT", std::to_string(c.at)}};
    if (*c.times != '\0') env.emplace_back("QF_FAULT_READ_TIMES", c.times);
    const tool_outcome r = run(env, {}, iso);
    if (*c.times != '\0') {
      EXPECT_EQ(faults_given(), "read\n");
    }
    EXPECT_EQ(r.run.status, c.files.size() == 43 ? 0 : 255);
    EXPECT_EQ(after_answer(r.run.out), c.printed);
    expect_files(c.files);
  }
}

TEST_F(fault_test, a_failed_write_keeps_the_old_file_and_ends_its_pass) {
  struct write_case {
    const char* what;
    env_list env;
    std::size_t file;  // index of the picture whose write fails
  };
  const write_case cases[] = {
      {"ENOSPC on a write", {{"QF_FAULT_WRITE", "ENOSPC"}, {"QF_FAULT_WRITE_AT", "1000"}}, 2},
      {"EIO on a write", {{"QF_FAULT_WRITE", "EIO"}}, 11},
      {"EFBIG on a write", {{"QF_FAULT_WRITE", "EFBIG"}, {"QF_FAULT_WRITE_AT", "70000"}}, 19},
      {"ENOSPC on the close", {{"QF_FAULT_CLOSE", "ENOSPC"}}, 31},
      {"EIO on the close", {{"QF_FAULT_CLOSE", "EIO"}}, 0},
      {"EACCES on the open", {{"QF_FAULT_OPEN", "EACCES"}}, 40},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const std::string victim = sample_files()[c.file];
    write_file(out() / victim, {'o', 'l', 'd'});
    env_list env = c.env;
    env.emplace_back("QF_FAULT_WRITE_FILE", std::to_string(c.file + 1));
    const tool_outcome r = run(env);
    EXPECT_NE(faults_given(), "");
    EXPECT_EQ(r.run.status, 255);
    std::vector<std::string> kept = files_from(0, c.file);
    const std::vector<std::string> rest = files_from(end_of_pass(c.file), 43);
    EXPECT_EQ(after_answer(r.run.out), done_lines(kept) + write_error + done_lines(rest));
    kept.insert(kept.end(), rest.begin(), rest.end());
    expect_files(kept, {victim});
    EXPECT_EQ(read_file(out() / victim), bytes({'o', 'l', 'd'})) << "the old file was touched";
  }
}

// Given a SOURCE, the note after a failed write names the picture, its folder and the
// system's reason for the fault.
TEST_F(fault_test, a_failed_write_is_told_with_the_picture_its_folder_and_the_reason) {
  struct note_case {
    const char* what;
    env_list env;
    std::size_t file;  // index of the picture whose write fails
    const char* reason;
  };
  const note_case cases[] = {
      {"ENOSPC on a write", {{"QF_FAULT_WRITE", "ENOSPC"}}, 2, "No space left on device"},
      {"EIO on the close", {{"QF_FAULT_CLOSE", "EIO"}}, 0, "Input/output error"},
      {"EACCES on the open", {{"QF_FAULT_OPEN", "EACCES"}}, 40, "Permission denied"},
  };
  for (const note_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    env_list env = c.env;
    env.emplace_back("QF_FAULT_WRITE_FILE", std::to_string(c.file + 1));
    tool_options o;
    o.args = {"-o", out().string(), (root->path / "disc").string()};
    const tool_outcome r = run(env, o);
    EXPECT_NE(faults_given(), "");
    EXPECT_EQ(r.run.status, 255);
    const std::string note = "  (writing the file failed: " + sample_files()[c.file] + " in " +
                             out().string() + ": " + c.reason + ")\n";
    EXPECT_NE(r.run.out.find(write_error + note), std::string::npos) << r.run.out;
  }
}

TEST_F(fault_test, a_file_size_limit_is_a_failed_write) {
  tool_options o;
  o.file_size_limit = 20000;  // more than any face picture, less than any other
  const tool_outcome r = run({}, o);
  EXPECT_EQ(r.run.status, 255) << "not killed by SIGXFSZ";
  EXPECT_EQ(after_answer(r.run.out),
            done_lines(files_from(0, 9)) + write_error + write_error + write_error);
  expect_files(files_from(0, 9));
}

TEST_F(fault_test, links_named_like_pictures_are_replaced_and_their_targets_left_alone) {
  write_file(outside() / "target", {'t'});
  write_file(outside() / "hard", {'h'});
  ASSERT_EQ(::symlink((outside() / "target").c_str(), (out() / "OP00.BMP").c_str()), 0);
  ASSERT_EQ(::link((outside() / "hard").c_str(), (out() / "ED00.BMP").c_str()), 0);
  const tool_outcome r = run({});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.out, clean.out);
  expect_files(sample_files());
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(out() / "OP00.BMP")));
}

TEST_F(fault_test, a_fifo_named_like_a_picture_is_a_failed_write_at_once) {
  ASSERT_EQ(::mkfifo((out() / "OP00.BMP").c_str(), 0600), 0);
  const tool_outcome r = run({});
  EXPECT_EQ(r.run.status, 255);
  EXPECT_EQ(after_answer(r.run.out),
            done_lines(files_from(0, 9)) + write_error + done_lines(files_from(18, 43)));
  auto files = files_from(0, 9);
  const auto rest = files_from(18, 43);
  files.insert(files.end(), rest.begin(), rest.end());
  expect_files(files, {"OP00.BMP"});
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out() / "OP00.BMP")));
}

TEST_F(fault_test, a_fifo_in_place_of_an_archive_or_image_is_not_found) {
  scratch_dir discs;
  const fs::path no_grp = discs.path / "no-grp", no_seq = discs.path / "no-seq";
  fs::create_directories(no_grp);
  fs::create_directories(no_seq);
  write_file(no_grp / "FIL_SEQ.VDD", seq);
  write_file(no_seq / "FIL_GRP.VDD", grp);
  ASSERT_EQ(::mkfifo((no_grp / "FIL_GRP.VDD").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((no_seq / "FIL_SEQ.VDD").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((discs.path / "image.iso").c_str(), 0600), 0);
  const std::string seq_missing = not_found("q:\\FIL_SEQ.VDD");
  const std::pair<fs::path, std::string> cases[] = {
      {no_grp, not_found("q:\\FIL_GRP.VDD")},
      {discs.path / "image.iso", not_found("q:\\FIL_GRP.VDD")},
      {no_seq, seq_missing + seq_missing + seq_missing + seq_missing},
  };
  for (const auto& [where, printed] : cases) {
    SCOPED_TRACE(where);
    const tool_outcome r = run({}, {}, where);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(after_answer(r.run.out), printed);
    expect_files({});
  }
}

TEST_F(fault_test, console_text_that_cannot_be_written_fails_the_run_but_keeps_the_files) {
  for (const auto how : {tool_options::output::closed, tool_options::output::full}) {
    SCOPED_TRACE(how == tool_options::output::closed ? "closed" : "full");
    fresh();
    tool_options o;
    o.out = how;
    const tool_outcome r = run({}, o);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    expect_files(sample_files());
  }
}

// Whether the tool can write its pictures as files without a name in dir, to be linked
// under their names when complete (Linux, on most file systems).
bool unnamed_files_in(const fs::path& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::access("/proc/self/fd", X_OK) == 0;
#else
  (void)dir;
  return false;
#endif
}

// A kernel that links an unnamed file only through /proc: the first picture finds that out,
// and every picture is written, new or in place of an old one, with no further try.
TEST_F(fault_test, pictures_are_named_where_a_file_cannot_be_linked_from_its_descriptor) {
  if (!unnamed_files_in(out())) GTEST_SKIP() << "no unnamed files in " << out();
  for (const char* when : {"new", "in place of the old"}) {
    SCOPED_TRACE(when);
    fs::remove(log());
    const tool_outcome r = run({{"QF_FAULT_LINK_FROM_FD", "1"}});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, clean.out);
    expect_files(sample_files());
    EXPECT_EQ(faults_given(), "link\n");
  }
}

TEST_F(fault_test, an_interrupted_run_leaves_no_partial_file) {
  const std::string fifth = sample_files()[4];
  for (const int sig : {SIGINT, SIGKILL}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT" : "SIGKILL") +
                   (existing ? ", over an old file" : ", a new name"));
      fresh();
      // A killed run cannot remove what it was writing: only a file without a name
      // leaves nothing then.
      if (sig == SIGKILL && !unnamed_files_in(out())) {
        std::cout << "SIGKILL case left out: no unnamed files in " << out() << "\n";
        continue;
      }
      if (existing) write_file(out() / fifth, {'o', 'l', 'd'});
      tool_options o;
      // The fifth picture's write waits, and the signal comes while it does.
      o.interrupt_when = log();
      o.interrupt_signal = sig;
      const tool_outcome r = run({{"QF_FAULT_WRITE_FILE", "5"}, {"QF_FAULT_WRITE", "STALL"}}, o);
      ASSERT_TRUE(r.interrupted);
      EXPECT_EQ(faults_given(), "stall\n");
      EXPECT_EQ(r.run.status, 1000 + sig);
      expect_files(files_from(0, 4),
                   existing ? std::set<std::string>{fifth} : std::set<std::string>{});
      if (existing) {
        EXPECT_EQ(read_file(out() / fifth), bytes({'o', 'l', 'd'}));
      }
    }
  }
}

}  // namespace
