// The Windows program's FLAC decoder against libFLAC on fuzzed frames. The first byte picks
// the hunk's size, as in a CHD's cdfl hunk: 1 to 8 sectors of 2352 bytes, the frames
// holding 588 samples a sector, the block halved until it is at most 2352. Whatever the
// bytes, the tool's decoder is never more lenient than libFLAC: when it decodes them,
// libFLAC gives the same samples from the same number of bytes. (It may refuse streams no
// encoder makes that libFLAC decodes with its 32-bit arithmetic wrapping; a CHD hunk is then
// a read error. On everything an encoder makes, the unit tests hold both to the samples.)
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/chd/flac.h"

namespace {

std::array<std::uint8_t, 8 * 2352> own, lib;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1u << 20) return 0;
  const std::uint32_t frames = data[0] % 8 + 1;
  std::uint32_t block = frames * 588;
  while (block > 2352) block /= 2;
  const std::uint32_t n = frames * 2352;
  const auto len = static_cast<std::uint32_t>(size - 1);
  own.fill(0);
  lib.fill(0);
  const std::int32_t a = flac_decode(data + 1, len, own.data(), n);
  const std::int32_t b = flac_decode_libflac(data + 1, len, lib.data(), n, block);
  if (a >= 0 && (a != b || std::memcmp(own.data(), lib.data(), n) != 0)) {
    std::fprintf(stderr, "own decoder gave %d, libFLAC %d\n", static_cast<int>(a),
                 static_cast<int>(b));
    std::abort();
  }
  return 0;
}
