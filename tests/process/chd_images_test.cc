// The disc read from CHD files made by chdman, the reference producer: every form of data
// track, every codec it makes, small and large hunks, audio tracks and pregaps give the
// files and output of the same disc as a .bin and .cue; damaged CHD files give a message,
// never a crash or a wrong picture, and a CHD whose track or logical size ends before the
// disc does is a disc cut short, whose unread pictures are missing and the rest right.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "base/bytes.h"
#include "disc/iso9660.h"
#include "genisoimage.h"
#include "harness.h"
#include "reference_run.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

class chd_images_test : public reference_run_test<chd_images_test> {
 protected:
  static void SetUpTestSuite() {
    why = "chdman or genisoimage is not installed (Debian packages mame-tools, genisoimage)";
    if (!put_disc() || !have_command("chdman")) return;
    put("mode2.bin", raw_image(iso, raw_form::mode2_2352));
    put("mode1.bin", raw_image(iso, raw_form::mode1_2352));
    put("mode2336.bin", raw_image(iso, raw_form::mode2_2336));
    // Audio: noise, as music is to a compressor.
    std::mt19937 random(7);
    bytes audio(2352 * 300);
    for (auto& b : audio) b = static_cast<std::uint8_t>(random());
    put("audio.bin", audio);
    for (auto& b : audio) b = static_cast<std::uint8_t>(random());
    put("audio2.bin", audio);
    bytes together = raw_image(iso, raw_form::mode2_2352);
    together.insert(together.end(), audio.begin(), audio.end());
    together.insert(together.end(), audio.begin(), audio.end());
    put("together.bin", together);
    put_text("mode2.cue", "FILE \"mode2.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    // The reference: the disc as the cue sheet of its .bin.
    take_reference(root->path / "mode2.cue");
  }
  // Makes name.chd from input with chdman's extra arguments.
  static fs::path chd(const std::string& name, const std::string& input, const std::string& args) {
    const fs::path out = root->path / (name + ".chd");
    const std::string cmd = "chdman createcd -f -i '" + (root->path / input).string() + "' -o '" +
                            out.string() + "' " + args + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
};

TEST_F(chd_images_test, every_form_of_data_track_reads_as_its_cue_sheet) {
  put_text("mode1.cue", "FILE \"mode1.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
  put_text("cooked.cue", "FILE \"disc.iso\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n");
  put_text("mode2336.cue",
           "FILE \"mode2336.bin\" BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n");
  for (const char* input : {"mode2.cue", "mode1.cue", "cooked.cue", "mode2336.cue", "disc.iso"}) {
    SCOPED_TRACE(input);
    expect_reference(chd(std::string("form-") + input, input, ""));
  }
}

// A run opens the disc once for every archive it reads, so a CHD is opened and parsed once
// and its hunks decoded ahead by one set of workers, at most 4, seen from outside by strace.
TEST_F(chd_images_test, a_run_opens_the_chd_once_with_one_set_of_workers) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed (Debian package strace)";
  }
  const fs::path image = chd("once", "mode2.cue", "");
  scratch_dir out;
  const fs::path log = out.path / "strace.log";
  // LeakSanitizer, in a sanitized build, cannot work under a tracer.
  const std::string cmd =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,open,clone,clone3 -o '" +
      log.string() + "' " QF_TOOL " -o '" + (out.path / "pictures").string() + "' '" +
      image.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::istringstream calls(
      std::string(reinterpret_cast<const char*>(read_file(log).data()), read_file(log).size()));
  int opens = 0;
  int threads = 0;
  for (std::string line; std::getline(calls, line);) {
    const bool failed = line.find(" = -1 ") != std::string::npos;
    if (line.find("open") != std::string::npos && line.find(image.string()) != std::string::npos &&
        !failed) {
      ++opens;
    }
    if (line.find("CLONE_THREAD") != std::string::npos && !failed) ++threads;
  }
  EXPECT_EQ(opens, 1);
  EXPECT_LE(threads, 4);
  EXPECT_EQ(files_in(out.path / "pictures"), reference_files);
}

TEST_F(chd_images_test, every_codec_chdman_makes_for_a_cd) {
  const std::pair<const char*, const char*> codecs[] = {
      {"none", "-c none"},
      {"cdlz", "-c cdlz"},
      {"cdzl", "-c cdzl"},
      {"cdfl", "-c cdfl"},
      {"default", ""},
      {"zlib", "-c zlib"},
      {"lzma", "-c lzma"},
      {"mixed", "-c cdzl,zlib,cdlz,lzma"},
      {"huff", "-c huff"},
      {"flac", "-c flac"},
      {"generic", "-c zlib,lzma,huff,flac"},
      // Three frames a hunk: FLAC blocks of 1836 samples, and samples stored little-endian.
      {"flac-3-frames", "-c flac -hs 7344"},
  };
  for (const auto& [name, args] : codecs) {
    SCOPED_TRACE(name);
    expect_reference(chd(std::string("codec-") + name, "mode2.cue", args));
  }
}

TEST_F(chd_images_test, small_and_large_hunks) {
  // One frame a hunk, and 32 frames: compressed lengths then take 3 bytes.
  for (const char* hs : {"2448", "78336"}) {
    SCOPED_TRACE(hs);
    expect_reference(chd(std::string("hunk-") + hs, "mode2.cue", std::string("-hs ") + hs));
    expect_reference(
        chd(std::string("hunk-none-") + hs, "mode2.cue", std::string("-c none -hs ") + hs));
  }
}

TEST_F(chd_images_test, audio_tracks_and_pregaps) {
  // A data track and two audio tracks, in one file and in a file per track; the second
  // audio track has its pregap in the file (INDEX 00), the third a generated one (PREGAP).
  const std::string data_frames = std::to_string(iso.size() / 2048);
  const unsigned frames = static_cast<unsigned>(iso.size() / 2048);
  const auto msf = [](unsigned f) {
    char s[16];
    std::snprintf(s, sizeof s, "%02u:%02u:%02u", f / 4500, f / 75 % 60, f % 75);
    return std::string(s);
  };
  put_text("together.cue",
           "FILE \"together.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
           " TRACK 02 AUDIO\n  INDEX 00 " +
               msf(frames) + "\n  INDEX 01 " + msf(frames + 150) +
               "\n TRACK 03 AUDIO\n  PREGAP 00:02:00\n  INDEX 01 " + msf(frames + 300) + "\n");
  put_text("apart.cue",
           "FILE \"mode2.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
           "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n"
           "  INDEX 01 00:02:00\n"
           "FILE \"audio2.bin\" BINARY\n TRACK 03 AUDIO\n  PREGAP 00:02:00\n"
           "  INDEX 01 00:00:00\n");
  // The data track second, after an audio track, with its own pregap in the file.
  bytes audio_first = read_file(root->path / "audio.bin");
  const bytes m2 = read_file(root->path / "mode2.bin");
  audio_first.insert(audio_first.end(), m2.begin(), m2.end());
  put("audio-first.bin", audio_first);
  put_text("audio-first.cue",
           "FILE \"audio-first.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
           " TRACK 02 MODE2/2352\n  INDEX 00 00:02:00\n  INDEX 01 00:04:00\n");
  for (const char* input : {"together.cue", "apart.cue"}) {
    SCOPED_TRACE(input);
    expect_reference(root->path / input);
    expect_reference(chd(std::string("tracks-") + input, input, ""));
  }
  SCOPED_TRACE("audio-first.cue");
  expect_reference(chd("tracks-audio-first", "audio-first.cue", ""));
}

TEST_F(chd_images_test, a_damaged_chd_gives_a_message_and_never_a_wrong_picture) {
  const fs::path good = chd("damage", "mode2.cue", "");
  const bytes original = read_file(good);
  std::mt19937 random(11);
  int runs = 0, failures_seen = 0;
  const auto check = [&](const bytes& damaged, const std::string& what) {
    SCOPED_TRACE(what);
    const fs::path p = root->path / "damaged.chd";
    write_file(p, damaged);
    scratch_dir out;
    const tool_run r = run_on(p, out.path);
    ++runs;
    EXPECT_LT(r.status, 256) << "the tool was killed by a signal";
    expect_only_reference_pictures(files_in(out.path), reference_files);
    if (r.status != 0) {
      ++failures_seen;
      EXPECT_NE(r.out.find("Error!  "), std::string::npos) << "a failure without a message";
    }
  };
  // Cuts at many points, from the header to the last byte.
  for (std::size_t cut : {0ul, 7ul, 100ul, 123ul, 124ul, 200ul, 1000ul}) {
    check(bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)),
          "cut at " + std::to_string(cut));
  }
  for (int k = 1; k < 12; ++k) {
    const std::size_t cut = original.size() * static_cast<std::size_t>(k) / 12;
    check(bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)),
          "cut at " + std::to_string(cut));
  }
  // Flipped bytes in the header, the metadata, the hunks and the map (at the end).
  for (int k = 0; k < 40; ++k) {
    bytes d = original;
    const std::size_t at = k < 10   ? static_cast<std::size_t>(random() % 200)
                           : k < 25 ? static_cast<std::size_t>(random() % d.size())
                                    : d.size() - 1 - static_cast<std::size_t>(random() % 400);
    d[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    check(d, "byte " + std::to_string(at) + " flipped");
  }
  EXPECT_GT(failures_seen, runs / 2) << "most of the damage must show";
}

// Where an archive's data ends on the disc, in sectors from the disc's start.
std::uint32_t end_of(const bytes& iso, const char* name) {
  sectors_ptr disc = layout_sectors(memory_source(iso), 0, {2048, 0}, sector_check::any_address);
  iso_file f{};
  EXPECT_EQ(iso_find(*disc, {name}, &f), 0) << name;
  return f.extent + (f.length + 2047) / 2048;
}

TEST_F(chd_images_test, a_track_that_ends_inside_an_archive_is_a_disc_cut_short) {
  // The track's frames cut to the middle of FIL_SEQ.VDD, the last archive on the disc, in
  // the digits the count had: the palettes past the cut are gone, the pictures are not.
  const std::uint32_t seq_end = end_of(iso, "FIL_SEQ.VDD");
  ASSERT_GT(seq_end, end_of(iso, "FIL_GRP.VDD"));
  const auto seq_sectors =
      static_cast<std::uint32_t>((read_file(root->path / "disc/FIL_SEQ.VDD").size() + 2047) / 2048);
  bytes file = read_file(chd("cut-track", "mode2.cue", ""));
  const std::string text(file.begin(), file.end());
  const std::size_t at = text.find("FRAMES:");
  ASSERT_NE(at, std::string::npos);
  const std::size_t digits = text.find(' ', at) - (at + 7);
  ASSERT_EQ(std::stoul(text.substr(at + 7, digits)), iso.size() / 2048);
  std::string cut = std::to_string(seq_end - seq_sectors / 2);
  ASSERT_LE(cut.size(), digits);
  cut.insert(0, digits - cut.size(), '0');
  std::copy(cut.begin(), cut.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 7));
  put("cut-track.chd", file);
  expect_read_error(root->path / "cut-track.chd", reference_files);
}

// The disc without the padding after its files, so that its last hunk holds the end of
// FIL_SEQ.VDD, with a logical size that ends before the disc does. One frame short of the
// archive's end, the disc ends there, whatever the map; a hunk short, an uncompressed map
// gives the hunks before and the disc ends early, but a compressed one no longer matches
// its CRC.
TEST_F(chd_images_test, a_logical_size_short_of_the_disc_ends_it_or_breaks_the_map) {
  const std::uint32_t end = std::max(end_of(iso, "FIL_GRP.VDD"), end_of(iso, "FIL_SEQ.VDD"));
  const bytes trimmed(iso.begin(), iso.begin() + std::ptrdiff_t{end} * 2048);
  put("trimmed.bin", raw_image(trimmed, raw_form::mode2_2352));
  put_text("trimmed.cue",
           "FILE \"trimmed.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  struct short_case {
    const char* what;
    const char* args;
    bool hunk;         // a hunk short, else a frame short of the archive's end
    bool map_damaged;  // the file is refused
  };
  const short_case cases[] = {
      {"uncompressed, a hunk short", "-c none", true, false},
      {"compressed, a hunk short", "", true, true},
      {"uncompressed, a frame short", "-c none", false, false},
      {"compressed, a frame short", "", false, false},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes file = read_file(chd("short-logical", "trimmed.cue", c.args));
    ASSERT_GE(file.size(), 124u);
    const std::uint64_t logical = get_be64(file.data() + 32);
    const std::uint32_t hunk = get_be32(file.data() + 56);
    ASSERT_GE(logical / 2448, end);
    const std::uint64_t cut = c.hunk ? logical - hunk : std::uint64_t{end - 1} * 2448;
    ASSERT_LT(cut / 2448, end) << "the frames lost hold archive data";
    for (int k = 0; k < 8; ++k) {
      file[32 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(cut >> (56 - 8 * k));
    }
    put("short-logical.chd", file);
    if (!c.map_damaged) {
      expect_read_error(root->path / "short-logical.chd", reference_files);
      continue;
    }
    scratch_dir out;
    const tool_run r = run_on(root->path / "short-logical.chd", out.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(utf8_to_cp932("Error!  ファイルが見つかりません。> ")), std::string::npos)
        << r.out;
    EXPECT_TRUE(files_in(out.path).empty());
  }
}

}  // namespace
