#include "genisoimage.h"

#include "sample_disc.h"

#include <cstdlib>

bool make_iso(const std::filesystem::path& dir, const std::filesystem::path& iso) {
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) return false;
  const std::string cmd = "genisoimage -quiet -V QUARRENFOLD -o '" + iso.string() + "' '" +
                          dir.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool put_sample_disc(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "disc");
  write_sample_disc(make_sample_disc(), root / "disc");
  return make_iso(root / "disc", root / "disc.iso");
}
