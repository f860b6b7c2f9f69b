#include "disc/chd/codecs.h"

#include <cstddef>
#include <cstring>

#include "base/bytes.h"
#include "base/errormes.h"
#include "disc/cd_sector.h"
#include "disc/chd/chd.h"
#include "disc/chd/chd_format.h"

namespace {

constexpr std::uint32_t tag_of(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

static_assert(tag_of("cdlz") == 0x63646C7A);

// The codecs this tool knows.
constexpr chd_codec codecs[] = {
    {tag_of("cdlz"), codec_cdlz},  // a CD's sectors LZMA, its subcode deflate
    {tag_of("cdzl"), codec_cdzl},  // both deflate
#ifdef QF_ZSTD
    {tag_of("cdzs"), codec_cdzs},  // both zstd
#endif
    {tag_of("cdfl"), codec_cdfl},  // the sectors FLAC, the subcode deflate
    {tag_of("zlib"), codec_zlib},  // the hunk deflate
#ifdef QF_ZSTD
    {tag_of("zstd"), codec_zstd},  // the hunk zstd
#endif
    {tag_of("lzma"), codec_lzma},  // the hunk LZMA
    {tag_of("flac"), codec_flac},  // the hunk FLAC
    {tag_of("huff"), codec_huff},  // each byte Huffman-coded
};

// Frame i of the hunk: sector i, then subcode i; the sectors the bitmap names rebuilt.
void interleave(const codec_scratch& s, const std::uint8_t* bitmap, std::uint8_t* out) {
  for (std::uint32_t i = 0; i < s.frames; ++i) {
    std::uint8_t* frame = out + std::size_t{i} * chd_frame_size;
    std::memcpy(frame, s.sectors.get() + std::size_t{i} * chd_sector_size, chd_sector_size);
    std::memcpy(frame + chd_sector_size, s.subcode.get() + std::size_t{i} * chd_subcode_size,
                chd_subcode_size);
    if (bitmap != nullptr && (bitmap[i / 8] >> (i % 8) & 1) != 0) cd_sector_rebuild(frame);
  }
}

// Decodes one of a CD codec's streams: exactly n bytes into out, from at most len of src.
using cd_stream = std::int32_t (*)(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                                   std::uint8_t* out, std::uint32_t n);

std::int32_t deflate_stream(codec_scratch&, const std::uint8_t* src, std::uint32_t len,
                            std::uint8_t* out, std::uint32_t n) {
  return inflate_exact(src, len, out, n);
}

// cdlz, cdzl and cdzs: a bitmap of the frames whose sync and parity were taken out, the
// length of the sector stream, the sector stream, the subcode stream.
std::int32_t cd_streams(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out, cd_stream sectors, cd_stream subcode) {
  const std::uint32_t f = s.frames;
  const std::uint32_t bitmap = (f + 7) / 8;
  const std::uint32_t length_bytes = s.hunk_size < 65536 ? 2 : 3;
  if (len < bitmap + length_bytes) return err_read;
  const std::uint32_t base = length_bytes == 2 ? get_be16(src + bitmap) : get_be24(src + bitmap);
  const std::uint32_t head = bitmap + length_bytes;
  if (base > len - head) return err_read;
  const std::int32_t r = sectors(s, src + head, base, s.sectors.get(), f * chd_sector_size);
  if (r < 0) return r;
  const std::int32_t q =
      subcode(s, src + head + base, len - head - base, s.subcode.get(), f * chd_subcode_size);
  if (q < 0) return q;
  interleave(s, src, out);
  return 0;
}

}  // namespace

std::string chd_codec_names() {
  std::string names;
  for (const chd_codec& c : codecs) {
    if (!names.empty()) names += ", ";
    for (int shift = 24; shift >= 0; shift -= 8) names += static_cast<char>(c.tag >> shift);
  }
#ifndef QF_ZSTD
  names += "; not cdzs or zstd: built without zstd";
#endif
  return names;
}

const chd_codec* chd_codec_of(std::uint32_t tag) {
  for (const chd_codec& c : codecs) {
    if (c.tag == tag) return &c;
  }
  return nullptr;
}

std::int32_t codec_cdzl(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  return cd_streams(s, src, len, out, deflate_stream, deflate_stream);
}

std::int32_t codec_cdlz(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  return cd_streams(
      s, src, len, out,
      [](codec_scratch&, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* sectors,
         std::uint32_t n) { return lzma_exact(in, in_len, sectors, n, n); },
      deflate_stream);
}

#ifdef QF_ZSTD
std::int32_t codec_cdzs(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  return cd_streams(s, src, len, out, zstd_exact, zstd_exact);
}
#endif

// cdfl: FLAC frames of the sectors, their block the hunk's samples halved until it is at most
// 2352, then the subcode deflated.
std::int32_t codec_cdfl(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out) {
  const std::uint32_t f = s.frames;
  std::uint32_t block = f * chd_sector_size / 4;
  while (block > chd_sector_size) block /= 2;
  const std::int32_t used = flac_exact(src, len, s.sectors.get(), f * chd_sector_size, block);
  if (used < 0) return used;
  const auto u = static_cast<std::uint32_t>(used);
  const std::int32_t r = inflate_exact(src + u, len - u, s.subcode.get(), f * chd_subcode_size);
  if (r < 0) return r;
  interleave(s, nullptr, out);
  return 0;
}
