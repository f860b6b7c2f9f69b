// The codecs a CHD's hunks may be compressed with: each is its 4-byte tag, as the header
// names it, and the function that decodes a hunk stored with it. The table is in codecs.cc;
// a codec more is an entry there and its function in the file of its family.
#pragma once

#include <cstdint>
#include <memory>

#include "disc/chd/huffman.h"

struct zstd_decoder;  // codec_zstd.cc

// What a hunk decoder lends its codecs: the sizes of the file's hunks and buffers of its
// own, so that hunks may be decoded side by side.
struct codec_scratch {
  std::uint32_t hunk_size = 0;
  std::uint32_t frames = 0;                          // CD frames in a hunk
  std::unique_ptr<std::uint8_t[]> sectors;           // frames * 2352 bytes
  std::unique_ptr<std::uint8_t[]> subcode;           // frames * 96 bytes
  std::unique_ptr<huffman_code<256, 16>> byte_code;  // made for the first huff hunk
  // libzstd's decoding context (some 94 KiB), made for the first zstd hunk and kept for the
  // others, freed by the function that made it.
  std::unique_ptr<zstd_decoder, void (*)(zstd_decoder*)> zstd{nullptr, nullptr};
};

// Decodes the len bytes at src, a hunk stored with the codec, into the hunk_size bytes at
// out. Returns 0; -503 when memory is short; another negative status when they decode to
// no such hunk, which the hunk decoder reports as -601 whatever it is.
using codec_decode = std::int32_t (*)(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                                      std::uint8_t* out);

struct chd_codec {
  std::uint32_t tag;  // the name's 4 bytes, big-endian: "zlib" is 0x7A6C6962
  codec_decode decode;
};

// The codec whose tag this is, or nullptr for one this tool does not know (0, no codec,
// included).
const chd_codec* chd_codec_of(std::uint32_t tag);

// The codecs, by family: codec_deflate.cc, codec_lzma.cc, codec_huff.cc, codec_flac.cc,
// codec_zstd.cc, and in codecs.cc the CD codecs, which store a hunk's sectors and its
// subcode apart.
std::int32_t codec_zlib(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_lzma(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_huff(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_flac(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_cdzl(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_cdlz(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_cdfl(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
// Where the tool is built with zstd (QF_ZSTD).
std::int32_t codec_zstd(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);
std::int32_t codec_cdzs(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out);

// What the CD codecs build on. Each decodes exactly n bytes into out from at most len bytes
// of src, and returns a count or 0 on success; -601 when the bytes do not decode to n
// bytes, -503 when memory is short.

// Raw deflate: the bytes of src it took.
std::int32_t inflate_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                           std::uint32_t n);
// Raw LZMA1 (lc 3, lp 0, pb 2, no end marker) with the dictionary the reference encoder
// picks for dict_for bytes, decoded to exactly n bytes: 0.
std::int32_t lzma_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                        std::uint32_t n, std::uint32_t dict_for);
// One zstd frame, the whole of the len bytes, decoded with the context in s (made on the
// first call): 0. The frame may decode to at most n bytes, which is all it is given room
// for, and must decode to n.
std::int32_t zstd_exact(codec_scratch& s, const std::uint8_t* src, std::uint32_t len,
                        std::uint8_t* out, std::uint32_t n);
// FLAC frames of `block` samples, each sample 16-bit big-endian: the bytes of src they took.
// libFLAC where Debian has it, else the tool's own decoder.
std::int32_t flac_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                        std::uint32_t n, std::uint32_t block);
