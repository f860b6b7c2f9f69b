// --png --alpha on the real executable. Every file must satisfy pngcheck and be the --png file
// with a tRNS chunk added or nothing at all; Pillow reads the alpha of every pixel back, and
// it must be 0 exactly where the CLUT that coloured the picture holds 0x0000 at the pixel's
// index. That CLUT is found here from the picture's colours alone, by searching the disc's
// palette files for the colours of its palette, without the tool's tables of where each
// picture takes its colours.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "pictures.h"
#include "sample_disc.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

// Every CLUT of the sample disc has colour 0 of 0x0000 and no other. The edited disc changes
// a few colours so that the runs also show a transparent colour that is not colour 0, a
// colour 0 that is drawn (0x8000, which has only the semi-transparency bit, and others), a
// CLUT without 0x0000 (no tRNS then), a 4-bit picture with a transparent colour, and a
// colour 0 forced to (1, 1, 1) both transparent and not. Offsets are where the sample disc
// puts its CLUTs; which picture takes which is for the search below to find.
struct colour_edit {
  const char* file;
  std::uint32_t clut;  // byte offset of the CLUT in the file
  std::uint32_t index;
  std::uint16_t colour;
};
constexpr colour_edit edits[] = {
    {"MESC_SEQ.SEQ", 7344, 0, 0x8000},           // a face sheet's first CLUT
    {"MESC_SEQ.SEQ", 7344, 5, 0x0000},           //
    {"MESC_SEQ.SEQ", 7344 + 128, 0, 0x0421},     // the second: no 0x0000 left
    {"DEMO_A.SEQ", 11444, 2, 0x0000},            // the first demo CLUT
    {"DEMO_A.SEQ", 11444, 3, 0x0000},            //
    {"DEMO_A.SEQ", 11444, 4, 0x8000},            //
    {"DEMO_R.SEQ", 13100 + 3 * 512, 0, 0x1234},  // a demo picture's whose colour 0 is forced
    {"DEMO_SEQ.SEQ", 16552 + 1536, 0, 0x8000},   // the 16 colours of a 4-bit title
    {"DEMO_SEQ.SEQ", 16552 + 1536, 15, 0x0000},  //
    {"STAFF.SEQ", 9560, 1, 0x0000},              // the first board CLUT
    {"RANK_SEQ.SEQ", 5160 + 1152, 0, 0x7FFF},    // a CLUT off the 512-byte grid
};

sample_disc edited_disc() {
  sample_disc d = make_sample_disc();
  for (const colour_edit& e : edits) {
    for (sample_entry& s : d.seq) {
      if (s.name != e.file) continue;
      const std::size_t at = e.clut + 2 * std::size_t{e.index};
      s.data.at(at) = static_cast<std::uint8_t>(e.colour);
      s.data.at(at + 1) = static_cast<std::uint8_t>(e.colour >> 8);
    }
  }
  return d;
}

std::vector<std::string> png_names() {
  std::vector<std::string> v;
  for (const std::string& f : sample_files()) v.push_back(f.substr(0, f.size() - 4) + ".PNG");
  return v;
}

// A Python 3 with Pillow: the one on the path, or the system's where the path leads to one
// without it. Empty when there is none.
std::string pillow_python() {
  for (const char* py : {"python3", "/usr/bin/python3"}) {
    const std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return "";
}

// What Pillow reads from one file: its mode, size, whether it has transparency, and for each
// index that some pixel has, the alpha values of those pixels after conversion to RGBA.
struct pillow_view {
  std::string mode;
  int width = 0, height = 0;
  bool transparency = false;
  std::map<std::uint32_t, std::set<int>> alpha_of_index;
};

constexpr char pillow_script[] = R"(import sys
from PIL import Image
for path in sys.argv[1:]:
    with Image.open(path) as im:
        im.load()
        seen = {}
        alpha = im.convert('RGBA').getchannel('A').getdata()
        for i, a in zip(im.getdata(), alpha):
            seen.setdefault(i, set()).add(a)
        print('file', path.rsplit('/', 1)[-1], im.mode, im.width, im.height,
              int('transparency' in im.info))
        for i in sorted(seen):
            print(i, *sorted(seen[i]))
)";

// Reads every PNG file of dir; the script goes into work.
std::map<std::string, pillow_view> read_with_pillow(const std::string& python, const fs::path& dir,
                                                    const fs::path& work) {
  std::map<std::string, pillow_view> views;
  const fs::path script = work / "read.py";
  write_file(script, bytes(pillow_script, pillow_script + sizeof pillow_script - 1));
  const std::string cmd = python + " '" + script.string() + "' '" + dir.string() + "'/*.PNG";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return views;
  }
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << "Pillow failed on a file";
  std::istringstream lines(out);
  pillow_view* view = nullptr;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "file") {
      std::string name;
      int t = 0;
      words >> name;
      view = &views[name];
      words >> view->mode >> view->width >> view->height >> t;
      view->transparency = t != 0;
    } else if (view != nullptr) {
      std::set<int>& alphas = view->alpha_of_index[static_cast<std::uint32_t>(std::stoul(first))];
      for (int a; words >> a;) alphas.insert(a);
    }
  }
  return views;
}

// A colour of a palette file as a BMP or PNG palette holds it.
rgb colour_at(const bytes& file, std::size_t at) {
  const unsigned v = file[at] | file[at + 1] << 8;
  return {static_cast<std::uint8_t>((v & 31) * 8), static_cast<std::uint8_t>((v >> 5 & 31) * 8),
          static_cast<std::uint8_t>((v >> 10 & 31) * 8)};
}

// Where a picture's CLUT lies: a palette file and the byte offset of colour 0.
struct clut_place {
  const sample_entry* file;
  std::size_t offset;
};

// Every place in the palette files whose colours are those of palette at each of the
// indices; an index whose colour is (1, 1, 1), which no PlayStation colour gives, is
// colour 0 forced and tells nothing.
std::vector<clut_place> places_of(const std::vector<sample_entry>& files,
                                  const std::vector<rgb>& palette,
                                  const std::vector<std::uint32_t>& indices) {
  std::vector<clut_place> found;
  const std::uint32_t last = indices.empty() ? 0 : indices.back();
  for (const sample_entry& f : files) {
    for (std::size_t o = 0; o + 2 * std::size_t{last} + 2 <= f.data.size(); o += 2) {
      bool all = true;
      for (std::uint32_t i : indices) {
        if (palette[i] == rgb{1, 1, 1}) continue;
        if (colour_at(f.data, o + 2 * std::size_t{i}) != palette[i]) {
          all = false;
          break;
        }
      }
      if (all) found.push_back({&f, o});
    }
  }
  return found;
}

std::uint16_t word_at(const clut_place& c, std::uint32_t i) {
  const bytes& d = c.file->data;
  const std::size_t at = c.offset + 2 * std::size_t{i};
  return static_cast<std::uint16_t>(at + 1 < d.size() ? d[at] | d[at + 1] << 8 : 0);
}

class png_alpha_test : public testing::Test {
 protected:
  struct disc_runs {
    const char* what;
    sample_disc disc;
    fs::path alpha_dir, plain_dir;
  };

  static void SetUpTestSuite() {
    root = new scratch_dir;
    runs = new std::vector<disc_runs>;
    runs->push_back({"the sample disc", make_sample_disc(), {}, {}});
    runs->push_back({"the edited disc", edited_disc(), {}, {}});
    for (std::size_t k = 0; k < runs->size(); ++k) {
      disc_runs& d = (*runs)[k];
      const fs::path base = root->path / std::to_string(k);
      fs::create_directories(base / "disc");
      write_sample_disc(d.disc, base / "disc");
      d.alpha_dir = base / "alpha";
      d.plain_dir = base / "plain";
      for (const auto& [dir, args] :
           {std::pair{d.alpha_dir, std::vector<std::string>{"--png", "--alpha"}},
            std::pair{d.plain_dir, std::vector<std::string>{"--png"}}}) {
        tool_options o;
        o.args = args;
        o.args.push_back("-o");
        o.args.push_back(dir.string());
        o.args.push_back((base / "disc").string());
        o.cwd = base;
        o.keep_input_open = true;
        outcomes[k].push_back(run_tool_with(o));
      }
    }
  }
  static void TearDownTestSuite() {
    delete runs;
    delete root;
    runs = nullptr;
    root = nullptr;
    for (auto& o : outcomes) o.clear();
  }

  static scratch_dir* root;
  static std::vector<disc_runs>* runs;
  static std::vector<tool_outcome> outcomes[2];  // per disc: the run with alpha, without
};

scratch_dir* png_alpha_test::root = nullptr;
std::vector<png_alpha_test::disc_runs>* png_alpha_test::runs = nullptr;
std::vector<tool_outcome> png_alpha_test::outcomes[2];

TEST_F(png_alpha_test, every_file_is_valid_and_the_png_file_with_at_most_a_trns_chunk_more) {
  std::string want = banner_text;
  for (const std::string& f : png_names()) want += "done > " + f + "\n";
  std::vector<std::string> sorted = png_names();
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < runs->size(); ++k) {
    const disc_runs& d = (*runs)[k];
    SCOPED_TRACE(d.what);
    const fs::path folders[2] = {d.alpha_dir, d.plain_dir};
    for (int i = 0; i < 2; ++i) {
      const tool_outcome& o = outcomes[k][i];
      EXPECT_FALSE(o.timed_out);
      EXPECT_EQ(o.run.status, 0);
      EXPECT_EQ(o.run.out, want + summary(png_names().size(), folders[i].string()));
      EXPECT_EQ(o.err, "");
    }
    ASSERT_EQ(file_names(d.alpha_dir), sorted);
    if (have_command("pngcheck")) {
      const std::string cmd = "pngcheck -q '" + d.alpha_dir.string() + "'/*.PNG >/dev/null";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << "pngcheck finds fault with a file";
    } else {
      ADD_FAILURE() << "pngcheck is not installed (Debian package pngcheck)";
    }
    int with_trns = 0;
    for (const std::string& f : sorted) {
      SCOPED_TRACE(f);
      const bytes a = read_file(d.alpha_dir / f);
      const bytes p = read_file(d.plain_dir / f);
      const std::vector<png_chunk> chunks = png_chunks(a);
      const auto trns = std::find_if(chunks.begin(), chunks.end(),
                                     [](const png_chunk& c) { return c.type == "tRNS"; });
      if (trns == chunks.end()) {
        EXPECT_TRUE(a == p) << "without tRNS, the --png file byte for byte";
        continue;
      }
      ++with_trns;
      // Right after PLTE, one alpha byte for each of its colours, and only once.
      ASSERT_GE(trns - chunks.begin(), 2);
      EXPECT_EQ((trns - 1)->type, "PLTE");
      EXPECT_EQ(trns->data.size() * 3, (trns - 1)->data.size());
      EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(),
                              [](const png_chunk& c) { return c.type == "tRNS"; }),
                1);
      EXPECT_TRUE(png_file(png_without(chunks, "tRNS")) == p) << "else the --png file";
    }
    EXPECT_GT(with_trns, 0);
  }
}

TEST_F(png_alpha_test, alpha_is_0_exactly_where_the_clut_held_0x0000) {
  const std::string python = pillow_python();
  if (python.empty()) GTEST_SKIP() << "Pillow not found (Debian package python3-pil)";
  // What the edited disc must show, counted over its pictures.
  int transparent_beyond_0 = 0, drawn_colour_0 = 0, without_trns = 0, four_bit_clear = 0,
      forced_clear = 0, forced_drawn = 0;
  for (const disc_runs& d : *runs) {
    SCOPED_TRACE(d.what);
    const std::map<std::string, pillow_view> views =
        read_with_pillow(python, d.alpha_dir, root->path);
    ASSERT_EQ(views.size(), png_names().size());
    for (const std::string& f : png_names()) {
      SCOPED_TRACE(f);
      ASSERT_EQ(views.count(f), 1u);
      const pillow_view& v = views.at(f);
      EXPECT_EQ(v.mode, "P");
      const std::vector<png_chunk> chunks = png_chunks(read_file(d.alpha_dir / f));
      ASSERT_GE(chunks.size(), 2u);
      ASSERT_EQ(chunks[1].type, "PLTE");
      std::vector<rgb> palette;
      for (std::size_t i = 0; i + 2 < chunks[1].data.size(); i += 3) {
        palette.push_back({chunks[1].data[i], chunks[1].data[i + 1], chunks[1].data[i + 2]});
      }
      std::vector<std::uint32_t> used;
      for (const auto& [i, alphas] : v.alpha_of_index) used.push_back(i);
      ASSERT_FALSE(used.empty());
      ASSERT_LT(used.back(), palette.size());

      const std::vector<clut_place> places = places_of(d.disc.seq, palette, used);
      ASSERT_FALSE(places.empty()) << "no CLUT of the palette files has the picture's colours";
      for (const clut_place& c : places) {
        for (std::uint32_t i : used) {
          EXPECT_EQ(word_at(c, i) == 0, word_at(places[0], i) == 0)
              << "CLUTs of the same colours disagree at " << i << ": " << c.file->name << " at "
              << c.offset << ", " << places[0].file->name << " at " << places[0].offset;
        }
      }
      const clut_place& clut = places[0];
      bool any_clear = false;
      for (const auto& [i, alphas] : v.alpha_of_index) {
        const int want = word_at(clut, i) == 0 ? 0 : 255;
        EXPECT_EQ(alphas, std::set<int>{want})
            << "index " << i << ", colour " << std::hex << word_at(clut, i) << " in "
            << clut.file->name << " at " << std::dec << clut.offset;
        any_clear = any_clear || want == 0;
        if (want == 0 && i != 0) ++transparent_beyond_0;
        if (want == 0 && palette.size() == 16) ++four_bit_clear;
        if (i == 0 && palette[0] == rgb{1, 1, 1}) ++(want == 0 ? forced_clear : forced_drawn);
        if (i == 0 && want == 255) ++drawn_colour_0;
      }
      // A picture with a transparent pixel says so; one without a tRNS chunk has none.
      if (any_clear) {
        EXPECT_TRUE(v.transparency);
      }
      if (!v.transparency) ++without_trns;
    }
  }
  EXPECT_GT(transparent_beyond_0, 0);
  EXPECT_GT(drawn_colour_0, 0);
  EXPECT_GT(without_trns, 0);
  EXPECT_GT(four_bit_clear, 0);
  EXPECT_GT(forced_clear, 0);
  EXPECT_GT(forced_drawn, 0);
}

TEST_F(png_alpha_test, alpha_without_png_is_a_usage_error) {
  const fs::path disc = root->path / "0" / "disc";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--alpha", disc.string()}, {"--alpha"}, {"-o", "x", "--alpha", disc.string()}}) {
    SCOPED_TRACE(args.size());
    scratch_dir work;
    tool_options o;
    o.args = args;
    o.cwd = work.path;
    o.keep_input_open = true;
    const tool_outcome r = run_tool_with(o);
    EXPECT_EQ(r.run.status, 2);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.err,
              "quarrenfold-extract: --alpha needs --png: a BMP file has no transparent colours\n"
              "usage: quarrenfold-extract [-o DIR] [--png [--alpha]] [-l] [-q] [SOURCE...]\n"
              "Try 'quarrenfold-extract --help'.\n");
    EXPECT_TRUE(fs::is_empty(work.path));
  }
  // Either order, and the help says what it does.
  scratch_dir out;
  tool_options o;
  o.args = {"--alpha", "--png", "-o", out.path.string(), disc.string()};
  o.keep_input_open = true;
  o.cwd = out.path;
  EXPECT_EQ(run_tool_with(o).run.status, 0);
  EXPECT_EQ(file_names(out.path).size(), png_names().size());
  o.args = {"--help"};
  const tool_outcome help = run_tool_with(o);
  EXPECT_NE(help.run.out.find("\n      --alpha       with --png: transparent where the game's "
                              "colour is 0x0000\n"),
            std::string::npos);
}

}  // namespace
