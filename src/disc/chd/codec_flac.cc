// The FLAC family: the flac codec, and cdfl's sectors. libFLAC where Debian has it; for the
// Windows program, which it is not built for, the tool's own decoder.
#include <cstdint>
#include <utility>

#include "base/errormes.h"
#include "disc/chd/codecs.h"
#include "disc/chd/flac.h"

std::int32_t flac_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                        std::uint32_t n, [[maybe_unused]] std::uint32_t block) {
#ifdef QF_LIBFLAC
  return flac_decode_libflac(src, len, out, n, block);
#else
  return flac_decode(src, len, out, n);
#endif
}

// A byte saying in which order the samples' bytes are, 'L' or 'B', then FLAC frames of the
// whole hunk, the block the hunk's samples halved until it is at most 2048.
std::int32_t codec_flac(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  const std::uint32_t n = s.hunk_size;
  if (len < 1 || (src[0] != 'L' && src[0] != 'B') || n % 4 != 0) return err_read;
  std::uint32_t block = n / 4;
  while (block > 2048) block /= 2;
  const std::int32_t r = flac_exact(src + 1, len - 1, out, n, block);
  if (r < 0) return r;
  if (src[0] == 'L') {
    for (std::uint32_t i = 0; i < n; i += 2) std::swap(out[i], out[i + 1]);
  }
  return 0;
}
