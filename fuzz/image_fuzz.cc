// The disc-image reader on a fuzzed image, in memory: layout detection, the ISO 9660 volume
// descriptors and directories, and reading the file found; and the same bytes as a cue
// sheet.
#include <array>
#include <cstring>
#include <string_view>

#include "disc/cue.h"
#include "disc/disc_image.h"
#include "fuzz_util.h"

namespace {

std::array<std::uint8_t, 65536> buffer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
    source_ptr a;
    const std::int32_t r = image_file(memory_source(image), {name}, &a);
    if (r != 0) {
      // Memory never fails to read; a CHD hunk that fails its check reads as a bad sector.
      const bool chd = size >= 8 && std::memcmp(data, "MComprHD", 8) == 0;
      if ((r != -201 && !(chd && r == -601)) || a) std::abort();
      continue;
    }
    // A damaged length may claim gigabytes: a few reads show the mapping works.
    std::uint64_t at = 0;
    for (int i = 0; i < 16; ++i) {
      const std::int32_t n = a->read(at, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      if (n == -601 && size >= 8 && std::memcmp(data, "MComprHD", 8) == 0) break;
      if (n < 0) std::abort();
      if (n == 0) break;
      at += static_cast<std::uint64_t>(n);
    }
    a->read(0xFFFFFFF0u, buffer.data(), 100);
  }
  cue_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
