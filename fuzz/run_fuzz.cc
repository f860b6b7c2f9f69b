// The whole run: the four passes over a fuzzed pair of archives, in memory. The input is a
// 4-byte little-endian length, that many bytes of FIL_GRP.VDD, and FIL_SEQ.VDD as the
// rest. The pictures go into a scratch directory that is the working directory; after each
// input it must hold nothing but whole BMP files, and its parent nothing but it.
#include <filesystem>
#include <fstream>

#include "archive/vdd.h"
#include "base/bytes.h"
#include "bitmap/palette.h"
#include "fuzz_util.h"
#include "memory_disc.h"
#include "passes/passes.h"

namespace {

namespace fs = std::filesystem;

memory_disc files;
drive fuzzed = letter_drive('R', memory_drive(files));
const pic_dest dest;

// Whether the file at p is a whole BMP: "BM" and a file size field that is its size.
bool whole_bmp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::uint8_t head[6] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(p, ec);
  return in && !ec && head[0] == 'B' && head[1] == 'M' && get_le32(head + 2) == size;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  fs::create_directories(fuzz_dir() / "out");
  fs::current_path(fuzz_dir() / "out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t rest = size - 4;
  const std::size_t grp = get_le32(data) % (rest + 1);
  files.files["FIL_GRP.VDD"].assign(data + 4, data + 4 + grp);
  files.files["FIL_SEQ.VDD"].assign(data + 4 + grp, data + size);
  if (vdd_loaddir(fuzzed) == 0) {
    pal0_flag = 0;
    ext_face(fuzzed, dest);
    ext_demo(fuzzed, dest);
    ext_ending(fuzzed, dest);
    ext_bg(fuzzed, dest);
    vdd_closedir();
  }
  check(files.open == 0);
  // Nothing written anywhere but here, and nothing here but whole pictures.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fuzz_dir(), ec)) check(e.path().filename() == "out");
  for (const auto& e : fs::directory_iterator(fuzz_dir() / "out", ec)) {
    check(e.is_regular_file() && !e.is_symlink() && whole_bmp(e.path()));
    fs::remove(e.path(), ec);
  }
  check(!ec);
  return 0;
}
