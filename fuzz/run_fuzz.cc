// The whole run: the four passes over a fuzzed pair of archives. The input is a 4-byte
// little-endian length, that many bytes of FIL_GRP.VDD, and FIL_SEQ.VDD as the rest. The
// pictures go into a scratch directory, emptied after every input.
#include <filesystem>

#include "archive/vdd.h"
#include "base/bytes.h"
#include "bitmap/palette.h"
#include "fuzz_util.h"
#include "passes/passes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  std::filesystem::create_directories(fuzz_dir() / "disc");
  std::filesystem::create_directories(fuzz_dir() / "out");
  ::setenv("QUARRENFOLD_DRIVE_R", (fuzz_dir() / "disc").c_str(), 1);
  std::filesystem::current_path(fuzz_dir() / "out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t rest = size - 4;
  const std::size_t grp = get_le32(data) % (rest + 1);
  write_bytes(fuzz_dir() / "disc" / "FIL_GRP.VDD", data + 4, grp);
  write_bytes(fuzz_dir() / "disc" / "FIL_SEQ.VDD", data + 4 + grp, rest - grp);
  if (vdd_loaddir("R:\\") == 0) {
    pal0_flag = 0;
    ext_face("R:\\");
    ext_demo("R:\\");
    ext_ending("R:\\");
    ext_bg("R:\\");
    vdd_closedir();
  }
  // Nothing may be written anywhere but here.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fuzz_dir() / "out", ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
  return 0;
}
