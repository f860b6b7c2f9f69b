// The deflate family: the zlib codec, and the subcode (and cdzl's sectors) of the CD codecs.
#include <zlib.h>

#include <cstdint>

#include "base/errormes.h"
#include "disc/chd/codecs.h"

std::int32_t inflate_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                           std::uint32_t n) {
  if (len > INT32_MAX) return err_argument;  // the count returned would not fit
  z_stream z{};
  const int init = inflateInit2(&z, -15);
  if (init != Z_OK) return init == Z_MEM_ERROR ? err_memory : err_read;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = len;
  z.next_out = out;
  z.avail_out = n;
  int r = Z_OK;
  while (r == Z_OK && z.avail_out > 0) r = inflate(&z, Z_FINISH);
  const bool ok = z.avail_out == 0 && (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
  const auto used = static_cast<std::int32_t>(len - z.avail_in);
  inflateEnd(&z);
  if (ok) return used;
  return r == Z_MEM_ERROR ? err_memory : err_read;
}

std::int32_t codec_zlib(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  const std::int32_t r = inflate_exact(src, len, out, s.hunk_size);
  return r < 0 ? r : 0;
}
