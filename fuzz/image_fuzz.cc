// The disc-image reader on a fuzzed image or cue sheet: layout detection, the ISO 9660
// volume descriptors and directories, cue parsing, and reading the file found.
#include <array>

#include "archive/image.h"
#include "fuzz_util.h"

namespace {

std::array<std::uint8_t, 65536> buffer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz_dir() / "disc.img";
  write_bytes(path, data, size);
  for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
    arc_file a = image_open(path, {name});
    if (!a.f) continue;
    // A damaged length may claim gigabytes: a few reads show the mapping works.
    for (int i = 0; i < 16 && arc_read(a, buffer.data(), buffer.size()) > 0; ++i) {
    }
    arc_seek(a, a.length > 10 ? a.length - 10 : 0);
    arc_read(a, buffer.data(), 100);
  }
  return 0;
}
