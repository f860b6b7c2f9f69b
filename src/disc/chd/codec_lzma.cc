// The LZMA family: the lzma codec, and cdlz's sectors. Debian's liblzma where it has it; for
// the Windows program, which it is not built for, the LZMA SDK's decoder sources.
#ifdef QF_LIBLZMA
#include <lzma.h>
#else
extern "C" {
#include <LzmaDec.h>
}
#include <cstdlib>
#endif

#include <cstdint>
#include <new>

#include "base/errormes.h"
#include "disc/chd/codecs.h"

#ifdef QF_LIBLZMA
struct lzma_decoder {
  lzma_stream stream = LZMA_STREAM_INIT;
};
#endif

namespace {

#ifdef QF_LIBLZMA
void free_decoder(lzma_decoder* z) {
  lzma_end(&z->stream);
  delete z;
}
#endif

// The dictionary the reference encoder picks at level 9 for n bytes of data.
std::uint32_t lzma_dictionary(std::uint32_t n) {
  for (std::uint32_t i = 11; i <= 30; ++i) {
    if (n <= (2u << i)) return 2u << i;
    if (n <= (3u << i)) return 3u << i;
  }
  return 1u << 26;
}

#ifndef QF_LIBLZMA
void* sdk_alloc(void*, size_t size) {
  return std::malloc(size);
}
void sdk_free(void*, void* p) {
  std::free(p);
}
#endif

}  // namespace

#ifndef QF_LIBLZMA
// The SDK's one-call decoder uses out as its dictionary and allocates only its state: there
// is nothing to keep.
std::int32_t lzma_exact(codec_scratch&, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out, std::uint32_t n, std::uint32_t dict_for) {
  const std::uint32_t dict = lzma_dictionary(dict_for);
  const Byte props[5] = {(2 * 5 + 0) * 9 + 3, static_cast<Byte>(dict), static_cast<Byte>(dict >> 8),
                         static_cast<Byte>(dict >> 16), static_cast<Byte>(dict >> 24)};
  ISzAlloc alloc = {sdk_alloc, sdk_free};
  SizeT out_len = n;
  SizeT in_len = len;
  ELzmaStatus status;
  const SRes r =
      LzmaDecode(out, &out_len, src, &in_len, props, 5, LZMA_FINISH_ANY, &status, &alloc);
  if (r == SZ_OK && out_len == n) return 0;
  return r == SZ_ERROR_MEM ? err_memory : err_read;
}
#else
std::int32_t lzma_exact(codec_scratch& scratch, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out, std::uint32_t n, std::uint32_t dict_for) {
  if (!scratch.lzma) {
    lzma_decoder* z = new (std::nothrow) lzma_decoder;
    if (z == nullptr) return err_memory;
    scratch.lzma = {z, free_decoder};
  }
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 9) != 0) return err_read;
  opt.dict_size = lzma_dictionary(dict_for);
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Set up afresh on the same stream, liblzma keeps the memory of the last hunk's decoder
  // (its dictionary too, while its size is the same) and resets its state.
  lzma_stream& s = scratch.lzma->stream;
  const lzma_ret init = lzma_raw_decoder(&s, filters);
  if (init != LZMA_OK) return init == LZMA_MEM_ERROR ? err_memory : err_read;
  s.next_in = src;
  s.avail_in = len;
  s.next_out = out;
  s.avail_out = n;
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK && s.avail_out > 0 && s.avail_in > 0) r = lzma_code(&s, LZMA_RUN);
  if (r == LZMA_OK && s.avail_out > 0) r = lzma_code(&s, LZMA_FINISH);
  const bool ok = s.avail_out == 0 && (r == LZMA_OK || r == LZMA_STREAM_END);
  if (ok) return 0;
  return r == LZMA_MEM_ERROR ? err_memory : err_read;
}
#endif

std::int32_t codec_lzma(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  return lzma_exact(s, src, len, out, s.hunk_size, s.hunk_size);
}
