// The LZMA family: the lzma codec, and cdlz's sectors, decoded by the LZMA SDK's decoder,
// compiled from Debian's lzma-dev into both programs.
extern "C" {
#include <LzmaDec.h>
}

#include <cstdint>
#include <cstdlib>

#include "base/errormes.h"
#include "disc/chd/codecs.h"

namespace {

// The dictionary the reference encoder picks at level 9 for n bytes of data.
std::uint32_t lzma_dictionary(std::uint32_t n) {
  for (std::uint32_t i = 11; i <= 30; ++i) {
    if (n <= (2u << i)) return 2u << i;
    if (n <= (3u << i)) return 3u << i;
  }
  return 1u << 26;
}

void* sdk_alloc(void*, size_t size) {
  return std::malloc(size);
}
void sdk_free(void*, void* p) {
  std::free(p);
}

}  // namespace

// The SDK's one-call decoder uses out as its dictionary, so a hunk is decoded straight into
// its buffer, and allocates only its probabilities (some 16 KiB): there is nothing to keep.
std::int32_t lzma_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                        std::uint32_t n, std::uint32_t dict_for) {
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

std::int32_t codec_lzma(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  return lzma_exact(src, len, out, s.hunk_size, s.hunk_size);
}
