// Writes the built-in sample disc into a directory: a synthetic FIL_GRP.VDD that stands
// for the game disc, so the tool can be run without it.
//
//   sample-disc DIR
#include <cstdio>
#include <filesystem>

#include "vdd_builder.h"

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
  const std::vector<vdd_item> grp = {
      {"SAMPLE.TXT", bytes{'Q', 'u', 'a', 'r', 'r', 'e', 'n', 'f', 'o', 'l', 'd', '\n'}},
  };
  write_file(dir / "FIL_GRP.VDD", vdd_build(grp));
  return 0;
}
