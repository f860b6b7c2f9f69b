// Writes the built-in sample disc into a directory: a synthetic FIL_GRP.VDD and FIL_SEQ.VDD
// that stand for the game disc, so the tool can be run without it. With --max it writes the
// largest disc the tool reads instead (every pass at its limits, all 416 records), plain or
// with --cnx every entry compressed, for measuring whole runs.
//
//   sample-disc [--max [--cnx]] DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "sample_disc.h"

int main(int argc, char** argv) {
  bool max = false;
  bool cnx = false;
  int a = 1;
  for (; a < argc - 1; ++a) {
    const std::string opt = argv[a];
    if (opt == "--max") {
      max = true;
    } else if (opt == "--cnx") {
      cnx = true;
    } else {
      break;
    }
  }
  if (a != argc - 1 || (cnx && !max)) {
    std::fputs("usage: sample-disc [--max [--cnx]] DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[a];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "sample-disc: cannot create %s\n", argv[1]);
    return 1;
  }
  write_sample_disc(max ? make_max_disc(cnx) : make_sample_disc(), dir);
  return 0;
}
