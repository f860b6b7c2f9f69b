// The zstd codecs against hunks compressed by zstd's own encoder: a zstd hunk is one frame
// that decodes to the whole hunk, no more and no less, and a cdzs hunk is an ECC bitmap,
// the sector stream's length and two such frames, the sectors and the subcode, put back
// together frame by frame with what the bitmap says was taken out rebuilt.
#include <zstd.h>

#include <cstring>
#include <random>

#include "base/bytes.h"
#include "disc/chd/codecs.h"
#include "harness.h"
#include "iso_builder.h"

namespace {

constexpr std::uint32_t frame_size = 2448;

codec_scratch scratch_for(std::uint32_t frames) {
  codec_scratch s;
  s.hunk_size = frames * frame_size;
  s.frames = frames;
  s.sectors = std::make_unique<std::uint8_t[]>(std::size_t{frames} * 2352);
  s.subcode = std::make_unique<std::uint8_t[]>(std::size_t{frames} * 96);
  return s;
}

struct zstd_options {
  bool content_size = true;  // the frame header says how many bytes it decodes to
  bool checksum = false;
};

bytes zstd_of(const bytes& data, zstd_options o = {}) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  EXPECT_NE(c, nullptr);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 9);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, o.content_size ? 1 : 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, o.checksum ? 1 : 0);
  bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

bytes joined(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs a codec into a hunk buffer with guard bytes after it, which must stay untouched.
std::int32_t decode(codec_decode codec, codec_scratch& s, const bytes& hunk, bytes* out) {
  constexpr std::uint8_t guard = 0xA5;
  bytes buf(s.hunk_size + 64, guard);
  const std::int32_t r = codec(s, hunk.data(), static_cast<std::uint32_t>(hunk.size()), buf.data());
  for (std::size_t i = s.hunk_size; i < buf.size(); ++i) {
    if (buf[i] != guard) {
      ADD_FAILURE() << "written past the hunk, at byte " << i;
      break;
    }
  }
  buf.resize(s.hunk_size);
  *out = std::move(buf);
  return r;
}

TEST(codec_zstd, decodes_a_hunk_zstd_made) {
  codec_scratch s = scratch_for(8);
  const std::uint32_t n = s.hunk_size;
  struct hunk_case {
    const char* what;
    bytes data;
    zstd_options how;
  };
  const hunk_case cases[] = {
      {"numbered", numbered(n, 5), {}},
      {"zeros", bytes(n, 0), {}},
      {"noise, stored in raw blocks", noise(n, 1), {}},
      {"no content size in the header", numbered(n, 6), {false, false}},
      {"a checksum", numbered(n, 7), {true, true}},
  };
  // One scratch for all: the context made for the first hunk decodes the others.
  for (const hunk_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes got;
    EXPECT_EQ(decode(codec_zstd, s, zstd_of(c.data, c.how), &got), 0);
    EXPECT_TRUE(got == c.data);
  }
}

TEST(codec_zstd, refuses_what_is_not_one_frame_of_the_whole_hunk) {
  codec_scratch s = scratch_for(8);
  const std::uint32_t n = s.hunk_size;
  const bytes data = numbered(n, 9);
  const bytes good = zstd_of(data);
  bytes flipped = zstd_of(data, {true, true});
  flipped[flipped.size() / 2] ^= 0x01;
  const bytes half1(data.begin(), data.begin() + n / 2), half2(data.begin() + n / 2, data.end());
  // A skippable frame: its magic, its length, that many bytes.
  const bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
  struct refused_case {
    const char* what;
    bytes hunk;
  };
  const refused_case cases[] = {
      {"a byte short", zstd_of(bytes(data.begin(), data.end() - 1))},
      {"a byte more", zstd_of(joined(data, {7}))},
      {"a byte more, its size not said", zstd_of(joined(data, {7}), {false, false})},
      {"a megabyte", zstd_of(bytes(1u << 20, 0))},
      {"a megabyte, its size not said", zstd_of(bytes(1u << 20, 0), {false, false})},
      {"the frame cut short", bytes(good.begin(), good.end() - 1)},
      {"a byte after the frame", joined(good, {0})},
      {"two frames of half the hunk each", joined(zstd_of(half1), zstd_of(half2))},
      {"a skippable frame, then the frame", joined(skippable, good)},
      {"a flipped byte, caught by the checksum", flipped},
      {"nothing", {}},
      {"the magic alone", bytes(good.begin(), good.begin() + 4)},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes got;
    EXPECT_LT(decode(codec_zstd, s, c.hunk, &got), 0);
  }
  // A refused hunk leaves the context fit for the next.
  bytes got;
  EXPECT_EQ(decode(codec_zstd, s, good, &got), 0);
  EXPECT_TRUE(got == data);
}

// A cdzs hunk of frames: the ECC bitmap, the sector stream's length (3 bytes from 65536 bytes
// a hunk on), the zstd frames of the sector and subcode streams.
bytes cdzs_hunk(std::uint32_t frames, const bytes& bitmap, const bytes& sectors,
                const bytes& subcode) {
  bytes h = bitmap;
  const bytes s = zstd_of(sectors);
  const std::uint32_t length = static_cast<std::uint32_t>(s.size());
  if (frames * frame_size >= 65536) h.push_back(static_cast<std::uint8_t>(length >> 16));
  h.push_back(static_cast<std::uint8_t>(length >> 8));
  h.push_back(static_cast<std::uint8_t>(length));
  return joined(joined(h, s), zstd_of(subcode));
}

TEST(codec_cdzs, puts_sectors_and_subcode_together_and_rebuilds_what_was_taken_out) {
  for (const std::uint32_t frames : {8u, 32u}) {
    SCOPED_TRACE(frames);
    codec_scratch s = scratch_for(frames);
    // Whole Mode 1 sectors; the frames of every third have their sync and parity zeroed, as
    // the encoder leaves them, and their bit set.
    const bytes raw = raw_image(numbered(std::size_t{frames} * 2048, frames), raw_form::mode1_2352);
    const bytes subcode = noise(std::size_t{frames} * 96, frames);
    bytes sectors = raw;
    bytes bitmap((frames + 7) / 8, 0);
    for (std::uint32_t i = 0; i < frames; i += 3) {
      bitmap[i / 8] = static_cast<std::uint8_t>(bitmap[i / 8] | 1u << (i % 8));
      std::uint8_t* sector = sectors.data() + std::size_t{i} * 2352;
      std::memset(sector, 0, 12);
      std::memset(sector + 2076, 0, 2352 - 2076);
    }
    bytes want;
    for (std::uint32_t i = 0; i < frames; ++i) {
      want.insert(want.end(), raw.begin() + i * 2352, raw.begin() + (i + 1) * 2352);
      want.insert(want.end(), subcode.begin() + i * 96, subcode.begin() + (i + 1) * 96);
    }
    bytes got;
    EXPECT_EQ(decode(codec_cdzs, s, cdzs_hunk(frames, bitmap, sectors, subcode), &got), 0);
    EXPECT_TRUE(got == want);
  }
}

TEST(codec_cdzs, refuses_streams_that_do_not_make_the_hunk) {
  codec_scratch s = scratch_for(8);
  const bytes sectors = numbered(8 * 2352, 2), subcode = numbered(8 * 96, 3);
  const bytes good = cdzs_hunk(8, {0}, sectors, subcode);
  bytes past = good;  // the sector stream's length runs past the hunk by a byte
  const std::uint32_t beyond = static_cast<std::uint32_t>(good.size()) - 3 + 1;
  past[1] = static_cast<std::uint8_t>(beyond >> 8);
  past[2] = static_cast<std::uint8_t>(beyond);
  bytes short_length = good;  // the sector stream taken a byte short, the subcode a byte long
  short_length[2] = static_cast<std::uint8_t>(short_length[2] - 1);
  struct refused_case {
    const char* what;
    bytes hunk;
  };
  const refused_case cases[] = {
      {"the sector stream's length past the hunk", past},
      {"the streams split a byte early", short_length},
      {"no subcode stream",
       bytes(good.begin(), good.end() - static_cast<std::ptrdiff_t>(zstd_of(subcode).size()))},
      {"a subcode stream a byte short",
       cdzs_hunk(8, {0}, sectors, bytes(subcode.begin(), subcode.end() - 1))},
      {"a sector stream a byte long", cdzs_hunk(8, {0}, joined(sectors, {1}), subcode)},
      {"the bitmap alone", {0}},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes got;
    EXPECT_LT(decode(codec_cdzs, s, c.hunk, &got), 0);
  }
  bytes got;
  EXPECT_EQ(decode(codec_cdzs, s, good, &got), 0);
}

}  // namespace
