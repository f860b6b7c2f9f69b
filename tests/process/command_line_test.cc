// The command line on the real executable: options, usage errors, every kind of SOURCE,
// the output folder and PNG files.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/bytes.h"
#include "genisoimage.h"
#include "harness.h"
#include "iso_builder.h"
#include "pictures.h"
#include "sample_disc.h"
#include "sample_files.h"

#ifdef QF_HAVE_STB
#include <stb/stb_image.h>
#endif

namespace {

namespace fs = std::filesystem;

// Starts the extractor as a child process and holds its exit status, its printed text and the
// files it leaves against one reference run. SetUpTestSuite lays out the sample disc in root and
// keeps the bytes of that run in reference; both are shared by the suite and must be filled before
// the first test. Each test then calls run with its arguments inside a folder of its own and
// mostly checks the result with expect_reference_files. with_ending turns the sample names into
// the sorted list that such a folder must hold, so F_RIN_0.BMP with ".PNG" becomes F_RIN_0.PNG.
std::vector<std::string> with_ending(const char* ending) {
  std::vector<std::string> v;
  for (const std::string& f : sample_files()) v.push_back(f.substr(0, f.size() - 4) + ending);
  std::sort(v.begin(), v.end());
  return v;
}

class command_line_test : public testing::Test {
 protected:
  // Runs once, before the first test. have_iso records whether there is a disc.iso to read;
  // without it the image sources are left out of the source test.
  static void SetUpTestSuite() {
    root = new scratch_dir;
    have_iso = put_sample_disc(root->path);
    // The reference: the answer at the prompt, its files kept in root/reference.
    const fs::path work = root->path / "reference";
    fs::create_directories(work);
    // The answer "q" is a drive letter, and QUARRENFOLD_DRIVE_Q tells the tool which folder stands
    // for that drive.
    const tool_run r =
        run_tool("q\n", {{"QUARRENFOLD_DRIVE_Q", (root->path / "disc").string()}}, work);
    // The map serves the byte comparisons. The files on disk must stay as well, since the listing
    // test opens them with read_bmp.
    for (const auto& e : fs::directory_iterator(work)) {
      reference[e.path().filename().string()] = read_file(e.path());
    }
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  // Runs the tool with args in the scratch folder, standard input held open: a tool that
  // read it would wait until it was killed.
  tool_outcome run(const std::vector<std::string>& args, const env_list& env = {}) {
    tool_options o;
    o.args = args;
    o.env = env;
    o.cwd = work.path;
    o.keep_input_open = true;
    const tool_outcome r = run_tool_with(o);
    // An ASSERT macro cannot stand in a function that returns a value, so a timeout is only
    // recorded and the caller still checks the outcome.
    EXPECT_FALSE(r.timed_out) << "the tool waited for input";
    return r;
  }
  // The list of names must be equal as a whole, so dir may hold nothing but the pictures: a stray
  // file fails here just as a missing one does.
  void expect_reference_files(const fs::path& dir) {
    EXPECT_EQ(file_names(dir), with_ending(".BMP"));
    for (const auto& [name, data] : reference) {
      // Comparing inside EXPECT_TRUE keeps a failure down to the file's name instead of printing
      // picture bytes.
      EXPECT_TRUE(read_file(dir / name) == data) << name;
    }
  }

  static scratch_dir* root;
  static bool have_iso;
  static std::map<std::string, bytes> reference;
  // The framework makes a new fixture object for each test, so this folder starts empty every
  // time, while root lives on for the whole suite.
  scratch_dir work;
};

scratch_dir* command_line_test::root = nullptr;
bool command_line_test::have_iso = false;
std::map<std::string, bytes> command_line_test::reference;

TEST_F(command_line_test, help_and_version) {
  for (const char* opt : {"-h", "--help"}) {
    SCOPED_TRACE(opt);
    const tool_outcome r = run({opt});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_TRUE(r.run.out.starts_with(
        "usage: quarrenfold-extract [-o DIR] [--png [--alpha]] [-l] [-q] [SOURCE...]\n"));
    // Every message, in the bytes the tool prints it in, with its meaning in English.
    for (const char* text :
         {"ドライブが無効です。\n      the drive letter is not valid",
          "ファイルの読み込みに失敗しました。in NAME\n      reading the file failed",
          "ファイルの書き込みに失敗しました。in NAME\n      writing the file failed"}) {
      // The whole text can go through the conversion, because its English letters and line breaks
      // are the same bytes in code page 932.
      EXPECT_NE(r.run.out.find(utf8_to_cp932(text)), std::string::npos) << text;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(work.path));
  }
  const tool_outcome v = run({"--version"});
  EXPECT_EQ(v.run.status, 0);
  // The version, then what the build reads.
#ifdef QF_HAVE_CHD
#ifdef QF_HAVE_ZSTD
  const std::string chd = ", .chd (cdlz, cdzl, cdzs, cdfl, zlib, zstd, lzma, flac, huff)";
#else
  const std::string chd =
      ", .chd (cdlz, cdzl, cdfl, zlib, lzma, flac, huff; not cdzs or zstd: built without zstd)";
#endif
#else
  const std::string chd;
#endif
  // The complete output is compared, so a format added to the tool's list must be added here too.
  // The QF_HAVE macros must be set alike for this test and for the tool, or the wrong list is
  // expected.
  EXPECT_EQ(v.run.out,
            "quarrenfold-extract " QF_VERSION
            "\nreads: folders and drives, .iso, raw .bin/.img (2352, 2336 and 2448 bytes a "
            "sector), .cue, .m3u, .pbp, .ecm, .ccd, .mds" +
                chd + "\n");
}

TEST_F(command_line_test, a_wrong_command_line_gives_a_short_usage_on_stderr) {
  // An unknown long and short option, an empty SOURCE, an option without its value or with an
  // empty one, and an unknown option after good arguments. The folder "d" need not exist, as the
  // line is refused before a source is opened.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-x", "d"}, {"d", ""}, {"-o"}, {"--output", ""}, {"d", "--png", "-z"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const tool_outcome r = run(args);
    // Status 2 sets a usage error apart from the 255 of a run that failed, and not even the banner
    // reaches standard output.
    EXPECT_EQ(r.run.status, 2);
    EXPECT_EQ(r.run.out, "");
    EXPECT_NE(r.err.find("usage: quarrenfold-extract"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(work.path));
  }
}

TEST_F(command_line_test, every_kind_of_source_gives_the_prompts_files_without_asking) {
  const fs::path disc = root->path / "disc";
  // A disc mounted the Linux way, with lower-case names.
  const fs::path lower = root->path / "lower";
  fs::create_directories(lower);
  fs::copy_file(disc / "FIL_GRP.VDD", lower / "fil_grp.vdd", fs::copy_options::skip_existing);
  fs::copy_file(disc / "FIL_SEQ.VDD", lower / "fil_seq.vdd", fs::copy_options::skip_existing);
  // Each source comes with the environment it needs: only the drive letters, with or without a
  // colon and in either case, depend on the variable.
  std::vector<std::pair<std::string, env_list>> sources = {
      {disc.string(), {}},
      {disc.string() + "/", {}},
      {lower.string(), {}},
      {"Q", {{"QUARRENFOLD_DRIVE_Q", disc.string()}}},
      {"q:", {{"QUARRENFOLD_DRIVE_Q", disc.string()}}},
  };
  if (have_iso) {
    const bytes iso = read_file(root->path / "disc.iso");
    // The raw form must agree with the track mode in the cue sheet below, here 2352-byte sectors
    // of Mode 2.
    write_file(root->path / "game.bin", raw_image(iso, raw_form::mode2_2352));
    // The sheet names its image without a folder, and the tool runs in work.path, so game.bin is
    // found only if it is looked for beside the sheet.
    const std::string cue =
        "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_file(root->path / "game.cue", bytes(cue.begin(), cue.end()));
    sources.push_back({(root->path / "disc.iso").string(), {}});
    sources.push_back({(root->path / "game.cue").string(), {}});
  }
  for (const auto& [source, env] : sources) {
    SCOPED_TRACE(source);
    // A new folder for each source, so that files left by the one before cannot make this one
    // pass.
    scratch_dir out;
    const tool_outcome r = run({"-o", out.path.string(), source}, env);
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(r.run.out, banner_text + done_lines(sample_files()) +
                             summary(sample_files().size(), out.path.string()));
    expect_reference_files(out.path);
  }
}

TEST_F(command_line_test, a_source_that_holds_no_disc_is_named_as_given_with_the_cause) {
  write_file(work.path / "notes.txt", {'h', 'i'});
  const auto put_text = [&](const char* name, const std::string& text) {
    write_file(work.path / name, bytes(text.begin(), text.end()));
  };
  put_text("lost.cue", "FILE \"lost.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  put_text("music.cue", "FILE \"music.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
  // CHD files the tool cannot read, each for a reason of its own.
  const bytes chd = chd_build(iso_build({{"FIL_GRP.VDD", {1, 2, 3}}}));
  // Both damaged files start as copies of one good CHD and differ from it in a single header
  // field, so that field alone decides the cause.
  bytes child = chd;
  child[104] = 1;  // the parent's SHA-1
  write_file(work.path / "child.chd", child);
  bytes avhu = chd;  // the codec of video CHDs
  // Overwrites the first codec field of the header; the expected message gives these four letters
  // back in brackets.
  std::copy_n("avhu", 4, avhu.begin() + 16);
  write_file(work.path / "avhu.chd", avhu);
#ifdef QF_HAVE_CHD
  const char* parent_cause =
      "a CHD that needs its parent CHD, which this tool does not read: make it whole first "
      "(chdman copy, with its parent)";
  const char* codec_cause = "a CHD compressed with a codec this tool does not read (avhu)";
#else
  // Without CHD support both files are refused for being CHDs at all, whatever their headers say,
  // so they share one cause.
  const char* parent_cause = "a CHD image, which this build of the tool cannot read";
  const char* codec_cause = parent_cause;
#endif
  struct source_case {
    // The source is given relative to work.path, where run starts the tool, and archive is the
    // path the message must show: the source as typed with the archive's name joined on, so "."
    // gives "./FIL_GRP.VDD".
    std::string source;
    std::string archive;
    const char* cause;
  };
  const source_case cases[] = {
      {"missing.iso", "missing.iso/FIL_GRP.VDD", "no such file or folder"},
      {"notes.txt", "notes.txt/FIL_GRP.VDD", "not a disc image (ISO 9660) or cue sheet"},
      {".", "./FIL_GRP.VDD", "no such file or folder"},
      {"lost.cue", "lost.cue/FIL_GRP.VDD", "the cue sheet names lost.bin, which is not there"},
      {"music.cue", "music.cue/FIL_GRP.VDD", "a cue sheet without a data track: a music CD?"},
      {"child.chd", "child.chd/FIL_GRP.VDD", parent_cause},
      {"avhu.chd", "avhu.chd/FIL_GRP.VDD", codec_cause},
  };
  for (const source_case& c : cases) {
    SCOPED_TRACE(c.source);
    const tool_outcome r = run({c.source});
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out,
              banner_text + not_found(c.archive) + "  (file not found: " + c.cause + ")\n");
  }
}

TEST_F(command_line_test, the_output_folder_is_made_and_the_working_folder_left_alone) {
  // Neither a nor b exists yet, so the tool has to make both levels.
  const fs::path out = work.path / "a" / "b";
  const tool_outcome r = run({"--output", out.string(), (root->path / "disc").string()});
  EXPECT_EQ(r.run.status, 0);
  expect_reference_files(out);
  EXPECT_EQ(file_names(work.path), std::vector<std::string>{"a"});
  // Every way of writing the option.
  const std::string disc = (root->path / "disc").string();
  const std::vector<std::vector<std::string>> forms = {
      {"-o", (work.path / "c").string(), disc},
      {"-o" + (work.path / "d").string(), disc},
      {"--output=" + (work.path / "e").string(), disc},
  };
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0]);
    // Clears what the first run made. Removing a path that is gone is no error, so later rounds
    // pass through here unharmed.
    fs::remove_all(work.path / "a");
    const tool_outcome f = run(args);
    EXPECT_EQ(f.run.status, 0);
    // With three arguments the folder is the second one. Otherwise it is joined to the option and
    // starts at the first slash: position 2 after "-o", position 9 after "--output=". This relies
    // on work.path being absolute.
    const std::string folder = args.size() == 3 ? args[1] : args[0].substr(args[0].find('/'));
    expect_reference_files(folder);
    fs::remove_all(folder);
  }

  // A plain file stands where the folder should go, so the run must end with a write error that
  // names it.
  write_file(work.path / "file", {'x'});
  const std::string file = (work.path / "file").string();
  const tool_outcome blocked = run({"-o", file, (root->path / "disc").string()});
  EXPECT_EQ(blocked.run.status, 255);
  EXPECT_EQ(blocked.run.out,
            banner_text + utf8_to_cp932("Error!  ファイルの書き込みに失敗しました。in ") + file +
                "\n  (writing the file failed: the output folder cannot be made: a file has "
                "that name)\n");
}

TEST_F(command_line_test, png_files_hold_the_pixels_and_palette_of_the_bmp_files) {
  const tool_outcome r = run({"--png", (root->path / "disc").string()});
  EXPECT_EQ(r.run.status, 0);
  // The lines are built by hand because the sample names end in .BMP, while the tool must report
  // .PNG in the same order.
  std::string want = banner_text;
  for (const std::string& f : sample_files())
    want += "done > " + f.substr(0, f.size() - 4) + ".PNG\n";
  EXPECT_EQ(r.run.out, want + summary(sample_files().size(), "the current folder"));
  EXPECT_EQ(file_names(work.path), with_ending(".PNG"));
  if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
    // The folder is quoted against spaces, but the pattern stays outside the quotes so that the
    // shell expands it.
    const std::string cmd = "pngcheck -q '" + work.path.string() + "'/*.PNG >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "pngcheck finds fault with a file";
  } else {
    ADD_FAILURE() << "pngcheck is not installed (Debian package pngcheck)";
  }
#ifdef QF_HAVE_STB
  // An outside decoder reads both files; every pixel must have the same colour.
  for (const std::string& f : sample_files()) {
    SCOPED_TRACE(f);
    const std::string png = (work.path / (f.substr(0, f.size() - 4) + ".PNG")).string();
    // read_bmp takes a path, so the reference bytes go to a temporary file first; the lambda's end
    // removes its folder once the picture is read.
    const picture bmp = [&] {
      scratch_dir tmp;
      write_file(tmp.path / "x.bmp", reference.at(f));
      return read_bmp(tmp.path / "x.bmp");
    }();
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels makes the decoder turn palette indexes into RGB, whatever the file
    // stores; n receives the file's own channel count.
    std::uint8_t* decoded = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    // The loops below take their bounds from the BMP, so a different size has to end the test
    // before decoded is indexed.
    ASSERT_EQ(static_cast<std::uint32_t>(w), bmp.width);
    ASSERT_EQ(static_cast<std::uint32_t>(h), bmp.height);
    // Stops after three wrong pixels, so a picture that is wrong throughout does not flood the
    // log.
    int wrong = 0;
    for (std::uint32_t y = 0; y < bmp.height && wrong < 3; ++y) {
      for (std::uint32_t x = 0; x < bmp.width && wrong < 3; ++x) {
        // Rows follow each other without padding, 3 bytes a pixel: in a picture 320 wide, pixel 5,
        // 2 begins at (2 * 320 + 5) * 3 = 1935.
        const std::uint8_t* p = decoded + (std::size_t{y} * bmp.width + x) * 3;
        if (rgb{p[0], p[1], p[2]} != bmp.at(x, y)) {
          ADD_FAILURE() << "pixel " << x << ", " << y;
          ++wrong;
        }
      }
    }
    stbi_image_free(decoded);
  }
#endif
}

// -q: nothing but the messages and the summary; with nothing to say, the summary alone.
TEST_F(command_line_test, quiet_leaves_the_summary_alone) {
  const tool_outcome r = run({"-q", (root->path / "disc").string()});
  EXPECT_EQ(r.run.status, 0);
  // Neither the banner nor any "done" line may appear, though all the files are still written.
  EXPECT_EQ(r.run.out, "43 pictures written into the current folder.\n");
  expect_reference_files(work.path);
}

// -l: one line a picture, in the run's order, with its family, size, depth and entry;
// nothing written, no folder made, and the run's exit status.
TEST_F(command_line_test, list_says_what_a_run_would_write) {
  const fs::path out = work.path / "never";
  const tool_outcome r = run({"-l", "-o", out.string(), (root->path / "disc").string()});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_FALSE(fs::exists(out)) << "a listing made its folder";
  EXPECT_TRUE(fs::is_empty(work.path));
  // Has to hold before the next line cuts the banner off by its length.
  ASSERT_TRUE(r.run.out.starts_with(banner_text));
  std::istringstream lines(without_summary(r.run.out.substr(banner_text.size())));
  const sample_disc sample = make_sample_disc();
  // The families by where they stand in the run's order.
  const std::pair<std::size_t, const char*> families[] = {
      {9, "face"},  {18, "demo"},   {27, "board"}, {31, "ending"}, {32, "map"},
      {33, "save"}, {37, "select"}, {40, "title"}, {43, "ranking"}};
  // Counts the lines and also indexes sample_files(), which ties each line to the picture at the
  // same place in the run.
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    SCOPED_TRACE(line);
    ASSERT_LT(i, sample_files().size());
    const std::string& name = sample_files()[i];
    std::istringstream fields(line);
    std::string file, family, x, bits, entry, stored;
    std::uint32_t width = 0, height = 0;
    // The fields are split at white space, and x takes the sign between width and height. A field
    // that is missing stays empty or zero and fails its check below.
    fields >> file >> family >> width >> x >> height >> bits >> entry >> stored;
    EXPECT_EQ(file, name);
    const char* want_family = "";
    for (const auto& [end, f] : families) {
      // Each number is the first index past its family: 8 is still "face", while 9 fails 9 < 9 and
      // falls to "demo", which runs to 17.
      if (i < end) {
        want_family = f;
        break;
      }
    }
    EXPECT_EQ(family, want_family);
    const picture p = read_bmp(root->path / "reference" / name);
    EXPECT_EQ(width, p.width);
    EXPECT_EQ(height, p.height);
    EXPECT_EQ(bits, std::to_string(p.depth) + "-bit");
    const auto e = std::find_if(sample.grp.begin(), sample.grp.end(),
                                [&](const sample_entry& s) { return s.name == entry; });
    // Must stop the test here, because e->packed is read below.
    ASSERT_NE(e, sample.grp.end()) << "no entry " << entry;
    // One entry can give several pictures, as F_RIN.TIM gives F_RIN_0.BMP and F_RIN_1.BMP, so only
    // the first two characters are compared.
    EXPECT_EQ(entry.substr(0, 2), name.substr(0, 2));
    EXPECT_EQ(stored, e->packed ? "CNX" : "stored");
  }
  // The check inside the loop catches a line too many; this one catches a listing that ends early.
  EXPECT_EQ(i, sample_files().size());
  EXPECT_EQ(summary_of(r.run.out), "\n43 pictures would be written into " + out.string() + ".\n");
}

// A run that cannot extract every picture says how many and why, after what it wrote.
TEST_F(command_line_test, the_summary_says_what_could_not_be_extracted) {
  const fs::path out = work.path / "out";
  // The output folder itself is there and usable, so the failure comes from the single pictures
  // and not from making the folder.
  fs::create_directories(out);
  // A folder that holds the pictures: none can be written there.
  for (const std::string& f : sample_files()) fs::create_directories(out / f);
  const tool_outcome r = run({"-q", "-o", out.string(), (root->path / "disc").string()});
  // Even with -q the messages come before the summary, so only the end of the output is compared.
  EXPECT_EQ(r.run.status, 255);
  // Each pass ends at the first picture it cannot write.
  EXPECT_TRUE(r.run.out.ends_with("0 pictures written into " + out.string() + ".\n" +
                                  "4 pictures could not be written: see the messages above\n"))
      << r.run.out;
}

}  // namespace
