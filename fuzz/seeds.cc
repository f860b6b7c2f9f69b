// Writes the seed corpora of the fuzz targets, made from the sample disc and the fixture
// builder, one folder per target under DIR.
//
//   fuzz-seeds DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

#ifdef QF_FLAC_SEEDS
#include "flac_frames.h"
#endif

#include "ccd_builder.h"
#include "chd_builder.h"
#include "cnx_encoder.h"
#include "ecm_builder.h"
#include "iso_builder.h"
#include "mds_builder.h"
#include "pbp_builder.h"
#include "sample_disc.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& dir, const std::string& name, const bytes& data) {
  fs::create_directories(dir);
  write_file(dir / name, data);
}

bytes pattern(std::size_t n, unsigned seed) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i / 16 + seed) % 7 * 9);
  return b;
}

// The sample disc cut down to a few small entries, everything CNX-compressed so that a
// seed stays small: one entry of each family, and every palette source.
std::vector<vdd_item> packed(const std::vector<sample_entry>& entries) {
  std::vector<vdd_item> items;
  for (const sample_entry& e : entries) items.push_back({e.name, cnx_encode(e.data)});
  return items;
}

// PBP files of a disc, their discs 2 KiB apart and their blocks right after an index of 8
// entries, so that a seed stays small: one disc, one in a table of titles with a stored
// block, and two discs.
void put_pbp_seeds(const fs::path& dir, const bytes& iso) {
  const bytes raw = raw_image(iso, raw_form::mode2_2352);
  const bytes other = raw_image(iso_build({{"OTHER.DAT", pattern(5000, 6)}}), raw_form::mode2_2352);
  put(dir, "one-disc.pbp", pbp_build({raw}, {.data_at = 0x4100}).data);
  put(dir, "titles-mixed.pbp",
      pbp_build(
          {raw},
          {.blocks = pbp_blocks::mixed, .titles = true, .data_at = 0x4100, .disc_align = 0x800})
          .data);
  put(dir, "two-discs.pbp", pbp_build({other, raw}, {.data_at = 0x4100, .disc_align = 0x800}).data);
}

// Descriptions of CloneCD and Media Descriptor images of the disc iso, in the forms the
// producers write and a few their readers meet.
void put_described(const fs::path& dir, const bytes& iso) {
  const auto n = static_cast<std::uint32_t>(iso.size() / 2048);
  const auto ccd = [&](const std::string& name, const ccd_disc& d) {
    const std::string text = ccd_text(d);
    put(dir, name, bytes(text.begin(), text.end()));
  };
  ccd("mode2-then-audio.ccd", {.tracks = {{true, 2, n, 0}, {false, 0, 150, 0}}});
  ccd("odd.ccd", {.tracks = {{true, 1, n, 0}}, .eol = "\n", .odd = true});
  ccd("entries-only.ccd", {.tracks = {{true, 1, n, 0}}, .track_sections = false});
  ccd("audio-first.ccd", {.tracks = {{false, 0, 30, 0}, {true, 1, n, 150}}});
  ccd("scrambled.ccd", {.tracks = {{true, 2, n, 0}}, .scrambled = true});
  const bytes iso_m1 = raw_image(iso, raw_form::mode1_2352);
  const bytes iso_m2 = raw_image(iso, raw_form::mode2_2352);
  const auto mds = [&](const std::string& name, const mds_disc& d) {
    put(dir, name, mds_build(d).mds);
  };
  mds("mode1.mds", {.tracks = {{0xAA, iso_m1}}});
  mds("mode2-2448.mds", {.tracks = {{0xAC, iso_m2}}, .sector_size = 2448, .name = "Game.mdf"});
  mds("cooked.mds", {.tracks = {{0xAA, iso}}, .sector_size = 2048});
  mds("utf16.mds", {.tracks = {{0xAC, iso_m2}}, .wide_name = u"\u30B2\u30FC\u30E0 \U0001D11E.mdf"});
  mds("audio-first.mds", {.tracks = {{0xA9, bytes(2352 * 30)}, {0xAC, iso_m2}}, .lengths = false});
  mds("version-2.mds", {.tracks = {{0xAA, iso_m1}}, .version = 2});
}

// ECM files of the image: each raw form and the cooked image, records of one item each,
// without the end marker, with a wrong closing EDC, and of the newer kind.
void ecm_seeds(const fs::path& dir, const bytes& iso) {
  put(dir, "mode1.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode1_2352)));
  put(dir, "mode2.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode2_2352)));
  put(dir, "mode2336.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode2_2336)));
  put(dir, "cooked.iso.ecm", ecm_encode(iso));
  ecm_options one_item;
  one_item.most_items = 1;
  put(dir, "mode1-one-item.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode1_2352), one_item));
  ecm_options unended;
  unended.end_marker = false;
  put(dir, "mode2-unended.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode2_2352), unended));
  ecm_options wrong_edc;
  wrong_edc.closing_edc = 0x12345678;
  put(dir, "mode1-wrong-edc.bin.ecm", ecm_encode(raw_image(iso, raw_form::mode1_2352), wrong_edc));
  bytes newer = ecm_encode(raw_image(iso, raw_form::mode1_2352));
  newer[3] = 1;
  put(dir, "newer.bin.ecm", newer);
}

#ifdef QF_FLAC_SEEDS
// A cdfl hunk's sector bytes of `frames` sectors as FLAC frames, after the byte that tells
// the flac target the hunk's size.
bytes flac_seed(const bytes& sectors, unsigned frames, unsigned level) {
  std::uint32_t block = frames * 588;
  while (block > 2352) block /= 2;
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 0; i + 1 < sectors.size(); i += 2) {
    pcm.push_back(static_cast<std::int16_t>(sectors[i] << 8 | sectors[i + 1]));
  }
  bytes out = {static_cast<std::uint8_t>(frames - 1)};
  const bytes f = flac_frames(pcm, {.level = level, .block = block});
  out.insert(out.end(), f.begin(), f.end());
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz-seeds DIR\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  const sample_disc disc = make_sample_disc();

  put(dir / "cnx", "worked-example", {'C', 'N', 'X',  0, 0,   0,   0,   0,    0,    0,   0, 0, 0, 0,
                                      0,   10,  0x1B, 3, 'A', 'B', 'C', 0x00, 0x42, 'X', 0, 0});
  for (unsigned k = 0; k < 4; ++k) {
    put(dir / "cnx", "pattern-" + std::to_string(k),
        cnx_encode(pattern(200 + 700 * k, k), {.skips = k % 2 == 1}));
  }
  put(dir / "cnx", "face-sheet", cnx_encode(sample_find(disc.grp, "F_RIN.TIM").data));

  put(dir / "archive", "small",
      vdd_build({{"MESC_SEQ.SEQ", pattern(300, 1)}, {"F_A.TIM", cnx_encode(pattern(900, 2))}}));
  std::vector<vdd_item> many;
  for (int i = 0; i < 416; ++i) many.push_back({"E" + std::to_string(i), {}});
  put(dir / "archive", "416-records", vdd_build(many));

  // Whole runs: a 4-byte length of FIL_GRP.VDD, then it, then FIL_SEQ.VDD.
  const char* picks[] = {"F_MOA.TIM",  "OP00.TIM",   "ED01.TIM",    "BOARD2.SCR",   "TRUTH0.TIM",
                         "TRUTH3.BTX", "SELEBG.TIM", "SELCUR1.TIM", "TTL_PUSH.TIM", "RANK_B.TIM"};
  std::vector<sample_entry> grp;
  for (const char* name : picks) grp.push_back(sample_find(disc.grp, name));
  const bytes g = vdd_build(packed(grp));
  const bytes s = vdd_build(packed(disc.seq));
  bytes run = {static_cast<std::uint8_t>(g.size()), static_cast<std::uint8_t>(g.size() >> 8),
               static_cast<std::uint8_t>(g.size() >> 16),
               static_cast<std::uint8_t>(g.size() >> 24)};
  run.insert(run.end(), g.begin(), g.end());
  run.insert(run.end(), s.begin(), s.end());
  put(dir / "run", "sample", run);

  const bytes iso = iso_build({{"FIL_GRP.VDD", vdd_build({{"F_A.TIM", pattern(3000, 3)}})},
                               {"FIL_SEQ.VDD", vdd_build({{"MESC_SEQ.SEQ", pattern(100, 4)}})}});
  put(dir / "image", "cooked.iso", iso);
  put(dir / "image", "mode2.bin", raw_image(iso, raw_form::mode2_2352));
  put(dir / "image", "mode2336.bin", raw_image(iso, raw_form::mode2_2336));
  put_pbp_seeds(dir / "image", iso);
  put(dir / "chd", "uncompressed-8", chd_build(iso));
  put(dir / "chd", "uncompressed-1", chd_build(iso, 1));
  // Files whose numbers claim far more than they hold, or lie far past their end; but not
  // the longest CD in hunks of one frame, whose map of 450,000 hunks takes seconds a run
  // under the fuzzer's instrumentation (qf_bounds_tests reads it).
  for (const hostile_chd& h : chd_hostile_files(iso)) {
    if (!h.name.starts_with("longest-cd")) put(dir / "chd", "hostile-" + h.name, h.file);
  }
  put(dir / "image", "uncompressed.chd", chd_build(iso));
  ecm_seeds(dir / "image", iso);
  const std::string cue =
      "FILE \"disc.img\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  put(dir / "image", "sheet.cue", bytes(cue.begin(), cue.end()));
  put_described(dir / "ccd_mds", iso);
  // Raw sectors for the checker: whole, damaged in ways it mends and ways it cannot, in each
  // stored form, after the byte of the form and the three of the sector number.
  const bytes mode1 = raw_image(iso, raw_form::mode1_2352);
  const bytes mode2 = raw_image(iso, raw_form::mode2_2352);
  const bytes mode2336 = raw_image(iso, raw_form::mode2_2336);
  const auto sector_seed = [&](const std::string& name, std::uint8_t form, const bytes& raw,
                               std::uint32_t size, std::uint32_t lba, auto damage) {
    bytes b = {form, static_cast<std::uint8_t>(lba), static_cast<std::uint8_t>(lba >> 8),
               static_cast<std::uint8_t>(lba >> 16)};
    b.insert(b.end(), raw.begin() + std::ptrdiff_t{lba} * size,
             raw.begin() + std::ptrdiff_t{lba + 1} * size);
    damage(b.data() + 4);
    put(dir / "sector", name, b);
  };
  const auto none = [](std::uint8_t*) {};
  const auto one_byte = [](std::uint8_t* s) { s[700] ^= 0x42; };
  const auto column = [](std::uint8_t* s) {
    for (std::size_t r = 0; r < 26; ++r) s[40 + 86 * r] ^= 0x17;
  };
  const auto heavy = [](std::uint8_t* s) {
    for (std::size_t i = 300; i < 700; ++i) s[i] ^= 0x5A;
  };
  const auto no_check = [](std::uint8_t* s) { std::memset(s + 2064, 0, 2352 - 2064); };
  const auto form2 = [](std::uint8_t* s) { s[18] = s[22] = 0x64; };
  for (const auto& [name, form, raw, size] :
       {std::tuple{"mode1", std::uint8_t{4}, &mode1, 2352u},
        std::tuple{"mode2", std::uint8_t{5}, &mode2, 2352u},
        std::tuple{"mode2336", std::uint8_t{2}, &mode2336, 2336u}}) {
    const std::string n = name;
    sector_seed(n + "-whole", form, *raw, size, 16, none);
    sector_seed(n + "-one-byte", form, *raw, size, 19, one_byte);
    sector_seed(n + "-column", form, *raw, size, 19, column);
    sector_seed(n + "-heavy", form, *raw, size, 16, heavy);
  }
  sector_seed("mode1-no-check", 4, mode1, 2352, 17, no_check);
  sector_seed("mode2-form2", 1, mode2, 2352, 19, form2);
  sector_seed("mode2-elsewhere", 5, mode2, 2352, 18, [](std::uint8_t* s) { s[14] ^= 1; });
#ifdef QF_FLAC_SEEDS
  put(dir / "flac", "pattern-8", flac_seed(pattern(8 * 2352, 5), 8, 5));
  const bytes raw = raw_image(iso, raw_form::mode1_2352);
  put(dir / "flac", "sectors-3",
      flac_seed(bytes(raw.begin() + 16 * 2352, raw.begin() + 19 * 2352), 3, 8));
  put(dir / "flac", "zeros-1", flac_seed(bytes(2352), 1, 0));
#endif
  return 0;
}
