// Writes the built-in sample disc into a directory: a synthetic FIL_GRP.VDD and FIL_SEQ.VDD
// that stand for the game disc, so the tool can be run without it. With --max it writes the
// largest disc the tool reads instead (every pass at its limits, all 416 records), plain or
// with --cnx every entry compressed (with --short by references of at most 8 bytes), with
// --noisy every picture a noisy gradient in place of a test card (compressed, the decoder's
// hardest), for measuring whole runs. With --image it writes the
// disc as a CD image instead, disc.bin (raw Mode 2 sectors, as a PlayStation disc has them)
// and disc.cue; with --iso as the cooked image of the same sectors, disc.iso. With --forms as
// well as --image, the same raw image also in the other forms a disc is kept in: disc.pbp,
// disc.bin.ecm, disc.ccd with disc.img, and disc.mds with disc.mdf.
//
//   sample-disc [--max [--cnx [--short]] [--noisy]] [--image [--forms] | --iso] DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "ccd_builder.h"
#include "ecm_builder.h"
#include "iso_builder.h"
#include "mds_builder.h"
#include "pbp_builder.h"
#include "sample_disc.h"

int main(int argc, char** argv) {
  bool max = false;
  bool cnx = false;
  bool image = false;
  bool cooked = false;
  bool short_matches = false;
  bool noisy = false;
  bool forms = false;
  int a = 1;
  for (; a < argc - 1; ++a) {
    const std::string opt = argv[a];
    if (opt == "--max") {
      max = true;
    } else if (opt == "--cnx") {
      cnx = true;
    } else if (opt == "--short") {
      short_matches = true;
    } else if (opt == "--noisy") {
      noisy = true;
    } else if (opt == "--image") {
      image = true;
    } else if (opt == "--iso") {
      cooked = true;
    } else if (opt == "--forms") {
      forms = true;
    } else {
      break;
    }
  }
  // A word that looks like an option is one this tool does not know, not a folder to write.
  if (a != argc - 1 || argv[a][0] == '-' || (cnx && !max) || (short_matches && !cnx) ||
      (noisy && !max) || (image && cooked) || (forms && !image)) {
    std::fputs(
        "usage: sample-disc [--max [--cnx [--short]] [--noisy]] [--image [--forms] | --iso] DIR\n",
        stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[a];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "sample-disc: cannot create %s\n", argv[a]);
    return 1;
  }
  const sample_disc disc = max ? make_max_disc(cnx, short_matches, noisy) : make_sample_disc();
  if (!image && !cooked) {
    write_sample_disc(disc, dir);
    return 0;
  }
  const bytes iso = iso_build({{"FIL_GRP.VDD", sample_archive(disc.grp, disc.packing)},
                               {"FIL_SEQ.VDD", sample_archive(disc.seq, disc.packing)}});
  if (cooked) {
    write_file(dir / "disc.iso", iso);
    return 0;
  }
  const bytes raw = raw_image(iso, raw_form::mode2_2352);
  write_file(dir / "disc.bin", raw);
  const std::string cue =
      "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  write_file(dir / "disc.cue", bytes(cue.begin(), cue.end()));
  if (!forms) return 0;
  write_file(dir / "disc.pbp", pbp_build({raw}).data);
  write_file(dir / "disc.bin.ecm", ecm_encode(raw));
  const auto sectors = static_cast<std::uint32_t>(raw.size() / 2352);
  const std::string ccd = ccd_text({.tracks = {{true, 2, sectors, 0}}});
  write_file(dir / "disc.ccd", bytes(ccd.begin(), ccd.end()));
  write_file(dir / "disc.img", raw);
  const mds_image mds = mds_build({.tracks = {{0xAC, raw}}});
  write_file(dir / "disc.mds", mds.mds);
  write_file(dir / "disc.mdf", mds.mdf);
  return 0;
}
