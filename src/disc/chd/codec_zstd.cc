// The zstd family: the zstd codec, and both streams of cdzs. Debian's libzstd where it has
// it; for the Windows program, which it is not built for, zstd's own decoder sources.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/bytes.h"
#include "base/errormes.h"
#include "disc/chd/codecs.h"

struct zstd_decoder {
  ZSTD_DCtx* context;
};

namespace {

void free_decoder(zstd_decoder* z) {
  ZSTD_freeDCtx(z->context);
  delete z;
}

// Where zstd frames begin; an older frame format, which libzstd may be built to read too,
// is no CHD's.
constexpr std::uint32_t zstd_frame_magic = 0xFD2FB528;

}  // namespace

std::int32_t zstd_exact(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out, std::uint32_t n) {
  if (!s.zstd) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) return err_memory;
    zstd_decoder* z = new (std::nothrow) zstd_decoder{context};
    if (z == nullptr) {
      ZSTD_freeDCtx(context);
      return err_memory;
    }
    s.zstd = {z, free_decoder};
  }
  // One frame, and nothing after it, which the decoder would take for another frame.
  if (len < 4 || get_le32(src) != zstd_frame_magic) return err_read;
  if (ZSTD_findFrameCompressedSize(src, len) != len) return err_read;
  // Decoded in one call into out: the decoder keeps no window of its own, whatever the
  // frame claims of its size, and a frame that would decode past n bytes is an error.
  const std::size_t got = ZSTD_decompressDCtx(s.zstd->context, out, n, src, len);
  if (ZSTD_isError(got) || got != n) return err_read;
  return 0;
}

std::int32_t codec_zstd(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  return zstd_exact(s, src, len, out, s.hunk_size);
}
