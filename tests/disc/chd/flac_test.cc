// The tool's own FLAC decoder (the Windows program's) against libFLAC and against the
// samples themselves: frames that libFLAC's encoder makes, in every setting a CHD writer
// might choose, decode to the very samples encoded, through both decoders, using the same
// bytes; damaged or cut frames are refused by both.
#include "disc/chd/flac.h"

#include <gtest/gtest.h>

#include "base/errormes.h"
#include "flac_frames.h"
#include "harness.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Interleaved left/right samples encoded with libFLAC at the level and block size given.
std::vector<std::uint8_t> encode(const std::vector<std::int16_t>& pcm, unsigned level,
                                 unsigned block, bool exhaustive = false) {
  std::vector<std::uint8_t> frames = flac_frames(pcm, {level, block, exhaustive});
  EXPECT_FALSE(frames.empty()) << "libFLAC's encoder failed";
  return frames;
}

std::vector<std::uint8_t> big_endian(const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> out;
  for (const std::int16_t s : pcm) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u));
  }
  return out;
}

// Sample shapes: what CD sectors look like as audio (zeros, random bytes, sync patterns), and
// what audio looks like (smooth tones, full-scale edges that need a 17-bit side channel).
std::vector<std::int16_t> shape(const std::string& name, std::size_t samples) {
  std::vector<std::int16_t> pcm(samples * 2);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < samples; ++i) {
    std::int16_t l = 0, r = 0;
    if (name == "random") {
      l = static_cast<std::int16_t>(rng());
      r = static_cast<std::int16_t>(rng());
    } else if (name == "sectors") {
      // Runs of zeros, of random bytes and of a repeated 12-byte sync.
      const std::size_t part = i / 300 % 3;
      if (part == 1) {
        l = static_cast<std::int16_t>(rng());
        r = static_cast<std::int16_t>(rng());
      } else if (part == 2) {
        l = i % 3 == 0 ? 0x00FF : -1;
        r = i % 3 == 2 ? -256 : -1;
      }
    } else if (name == "tone") {
      l = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i) * 0.031));
      r = static_cast<std::int16_t>(9000 * std::sin(static_cast<double>(i) * 0.047 + 1));
    } else if (name == "correlated") {
      l = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.01));
      r = static_cast<std::int16_t>(l + static_cast<std::int16_t>(rng() % 64));
    } else if (name == "extremes") {
      l = i % 2 ? 32767 : -32768;
      r = i % 2 ? -32768 : 32767;
    } else if (name == "shifted") {
      // Low bits always zero: subframes with wasted bits.
      l = static_cast<std::int16_t>((rng() % 256) << 8);
      r = static_cast<std::int16_t>((rng() % 64) << 10);
    }
    pcm[2 * i] = l;
    pcm[2 * i + 1] = r;
  }
  return pcm;
}

TEST(flac_decode_test, decodes_what_libflac_encodes_as_libflac_decodes_it) {
  const std::size_t samples = 4 * 2352;  // 16 sectors of 2352 bytes
  for (const char* name :
       {"silence", "random", "sectors", "tone", "correlated", "extremes", "shifted"}) {
    const std::vector<std::int16_t> pcm = shape(name, samples);
    const std::vector<std::uint8_t> want = big_endian(pcm);
    for (unsigned level = 0; level <= 8; ++level) {
      for (const unsigned block : {192u, 588u, 1176u, 2352u, 4096u}) {
        for (const bool exhaustive : {false, true}) {
          if (exhaustive && level != 8) continue;
          SCOPED_TRACE(std::string(name) + " level " + std::to_string(level) + " block " +
                       std::to_string(block) + (exhaustive ? " exhaustive" : ""));
          const std::vector<std::uint8_t> frames = encode(pcm, level, block, exhaustive);
          const auto len = static_cast<std::uint32_t>(frames.size());
          const auto n = static_cast<std::uint32_t>(want.size());
          std::vector<std::uint8_t> own(n), lib(n);
          ASSERT_EQ(flac_decode(frames.data(), len, own.data(), n), static_cast<std::int32_t>(len));
          ASSERT_EQ(flac_decode_libflac(frames.data(), len, lib.data(), n, block),
                    static_cast<std::int32_t>(len));
          ASSERT_EQ(own, want);
          ASSERT_EQ(lib, want);
        }
      }
    }
  }
}

// A CHD hunk holds the frames and then the subcode: the decoder stops after the samples
// asked for and says where, however much follows.
TEST(flac_decode_test, stops_after_the_samples_asked_for) {
  const std::vector<std::int16_t> pcm = shape("sectors", 2352);
  std::vector<std::uint8_t> frames = encode(pcm, 5, 588);
  const auto len = static_cast<std::uint32_t>(frames.size());
  frames.insert(frames.end(), 500, 0xA5);
  const auto n = static_cast<std::uint32_t>(pcm.size() * 2);
  std::vector<std::uint8_t> own(n), lib(n);
  EXPECT_EQ(flac_decode(frames.data(), len + 500, own.data(), n), static_cast<std::int32_t>(len));
  EXPECT_EQ(flac_decode_libflac(frames.data(), len + 500, lib.data(), n, 588),
            static_cast<std::int32_t>(len));
  EXPECT_EQ(own, big_endian(pcm));
  // Asking for fewer samples than a frame holds is damage, not a short read.
  EXPECT_EQ(flac_decode(frames.data(), len, own.data(), n - 4), err_read);
}

TEST(flac_decode_test, refuses_every_damaged_or_cut_stream) {
  for (const char* name : {"tone", "random"}) {
    const std::vector<std::int16_t> pcm = shape(name, 1176);
    const std::vector<std::uint8_t> frames = encode(pcm, 8, 588);
    const auto len = static_cast<std::uint32_t>(frames.size());
    const auto n = static_cast<std::uint32_t>(pcm.size() * 2);
    std::vector<std::uint8_t> out(n);
    for (std::uint32_t cut = 0; cut < len; ++cut) {
      ASSERT_EQ(flac_decode(frames.data(), cut, out.data(), n), err_read)
          << name << " cut at " << cut;
    }
    for (std::uint32_t at = 0; at < len; ++at) {
      for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        std::vector<std::uint8_t> bad = frames;
        bad[at] ^= flip;
        // Both CRCs see any change of up to 8 bits; the frame may also end elsewhere.
        ASSERT_EQ(flac_decode(bad.data(), len, out.data(), n), err_read)
            << name << " byte " << at << " ^ " << int{flip};
        ASSERT_EQ(flac_decode_libflac(bad.data(), len, out.data(), n, 588), err_read)
            << name << " byte " << at << " ^ " << int{flip};
      }
    }
  }
}

// Found by the flac fuzz target: a frame whose padding before its CRC-16 is not zero, which
// libFLAC refuses and the decoder first took.
TEST(flac_decode_test, refuses_padding_that_is_not_zero) {
  const std::vector<std::uint8_t> input =
      read_file(std::filesystem::path(QF_SOURCE_DIR) / "fuzz/regressions/flac/nonzero-padding");
  ASSERT_GT(input.size(), 1u);
  const std::uint32_t n = (input[0] % 8 + 1) * 2352;
  std::vector<std::uint8_t> out(n);
  const auto len = static_cast<std::uint32_t>(input.size() - 1);
  EXPECT_EQ(flac_decode(input.data() + 1, len, out.data(), n), err_read);
  EXPECT_EQ(flac_decode_libflac(input.data() + 1, len, out.data(), n, n / 4), err_read);
}

TEST(flac_decode_test, refuses_what_a_hunk_cannot_hold) {
  const std::vector<std::uint8_t> frames = encode(shape("tone", 588), 5, 588);
  const auto len = static_cast<std::uint32_t>(frames.size());
  std::vector<std::uint8_t> out(588 * 4);
  // Not whole samples.
  EXPECT_EQ(flac_decode(frames.data(), len, out.data(), 588 * 4 - 2), err_argument);
  EXPECT_EQ(flac_decode(nullptr, len, out.data(), 588 * 4), err_argument);
  EXPECT_EQ(flac_decode(frames.data(), len, nullptr, 588 * 4), err_argument);
}

}  // namespace
