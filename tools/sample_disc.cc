// Writes the built-in sample disc into a directory: a synthetic FIL_GRP.VDD and FIL_SEQ.VDD
// that stand for the game disc, so the tool can be run without it.
//
//   sample-disc DIR
#include <cstdio>
#include <filesystem>

#include "sample_disc.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sample-disc DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "sample-disc: cannot create %s\n", argv[1]);
    return 1;
  }
  write_sample_disc(make_sample_disc(), dir);
  return 0;
}
