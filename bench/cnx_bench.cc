// Output bytes per second of the CNX decoder on about 150 KB of several kinds of data, beside
// the plain byte-by-byte decoder, LZ4's safe decoder on the same original data, and memcpy
// of the same output size: the ratios show how near the decoder is to the memory. Each
// label gives the compressed size, in bytes and relative to the data.
//
// The kinds: picture-like rows; highly repetitive data; random bytes; and shapes that stress
// the decoder's decisions: short matches between short literal groups, references that
// overlap their output at distances 1 to 8 (the periodic patterns of dithered art), long
// literal runs, and a mix of those three; and the two hardest: noisy gradients (short
// literal groups between short and long references, all lengths and distances mixed) and
// patterns of 2 to 16 bytes repeated over hundreds of bytes (long references that overlap
// their output at distances that are not a power of two).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "archive/cnx.h"
#include "cnx_encoder.h"
#include "cnx_reference.h"
#include "noisy_picture.h"

#ifdef QF_HAVE_LZ4
#include <lz4.h>
#endif

namespace {

constexpr std::size_t sample_size = 153600;  // one 320 x 480 picture

// Indexed picture rows as 8-bit game art tends to be: dithered gradients (a 4 x 4 ordered
// dither, so rows repeat with a period of four), flat areas and a few stray pixels.
bytes picture_data() {
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::mt19937 rng(7);
  bytes d(sample_size);
  for (std::size_t i = 0; i < d.size(); ++i) {
    const int x = static_cast<int>(i % 320);
    const int y = static_cast<int>(i / 320);
    int v = (x * 3 + y * 2 + bayer[y % 4][x % 4] * 2) / 32;
    if (x > 100 && x < 180 && y > 120 && y < 300) v = 40;  // a flat shape
    if (rng() % 256 == 0) v = static_cast<int>(rng() % 64);
    d[i] = static_cast<std::uint8_t>(v);
  }
  return d;
}

bytes repetitive_data() {
  bytes d(sample_size);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i / 512 % 4);
  return d;
}

bytes random_data() {
  std::mt19937 rng(11);
  bytes d(sample_size);
  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  return d;
}

// Appends n bytes copied from dist bytes back, byte by byte, as the decoder would.
void append_copy(bytes& d, std::size_t dist, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) d.push_back(d[d.size() - dist]);
}

void append_literals(bytes& d, std::mt19937& rng, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) d.push_back(static_cast<std::uint8_t>(rng() % 64));
}

// size bytes made by step(data, rng) called until there are that many, cut there.
template <typename Step>
bytes generate(std::size_t size, unsigned seed, Step step) {
  std::mt19937 rng(seed);
  bytes d;
  while (d.size() < size) step(d, rng);
  d.resize(size);
  return d;
}

// Matches of 4 to 8 bytes from up to 2048 bytes back, between groups of 1 to 3 literals.
bytes short_match_data(std::size_t size, unsigned seed) {
  return generate(size, seed, [](bytes& d, std::mt19937& rng) {
    if (d.empty()) append_literals(d, rng, 64);
    append_literals(d, rng, 1 + rng() % 3);
    const std::size_t back = std::min<std::size_t>(d.size(), 2048);
    append_copy(d, 8 + rng() % (back - 8), 4 + rng() % 5);
  });
}

// A pattern of 1 to 8 bytes repeated to 4 to 35 bytes more, then a literal.
bytes periodic_data(std::size_t size, unsigned seed) {
  return generate(size, seed, [](bytes& d, std::mt19937& rng) {
    const std::size_t period = 1 + rng() % 8;
    append_literals(d, rng, period);
    append_copy(d, period, 4 + rng() % 32);
    append_literals(d, rng, 1);
  });
}

// Runs of 100 to 255 literals, each followed by a short match.
bytes long_literal_data(std::size_t size, unsigned seed) {
  return generate(size, seed, [](bytes& d, std::mt19937& rng) {
    append_literals(d, rng, 100 + rng() % 156);
    append_copy(d, 16 + rng() % 64, 4 + rng() % 5);
  });
}

// A random pattern of 2 to 16 bytes repeated over 64 to 1023 bytes, again and again.
bytes long_period_data(std::size_t size, unsigned seed) {
  return generate(size, seed, [](bytes& d, std::mt19937& rng) {
    const std::size_t period = 2 + rng() % 15;
    const std::size_t n = 64 + rng() % 960;
    for (std::size_t k = 0; k < period; ++k) d.push_back(static_cast<std::uint8_t>(rng()));
    append_copy(d, period, n - period);
  });
}

// The three above (short matches, periodic, long literals) in turns of 4 KiB.
bytes mixed_data() {
  bytes d;
  for (unsigned k = 0; d.size() < sample_size; ++k) {
    const bytes part = k % 3 == 0   ? short_match_data(4096, k)
                       : k % 3 == 1 ? periodic_data(4096, k)
                                    : long_literal_data(4096, k);
    d.insert(d.end(), part.begin(), part.end());
  }
  d.resize(sample_size);
  return d;
}

constexpr int kinds = 9;
const char* const kind_names[kinds] = {"picture",       "repetitive",      "random",
                                       "short-matches", "periodic",        "long-literals",
                                       "mixed",         "noisy-gradients", "periodic-2-16"};

bytes make(int kind) {
  switch (kind) {
    case 0:
      return picture_data();
    case 1:
      return repetitive_data();
    case 2:
      return random_data();
    case 3:
      return short_match_data(sample_size, 3);
    case 4:
      return periodic_data(sample_size, 4);
    case 5:
      return long_literal_data(sample_size, 5);
    case 6:
      return mixed_data();
    case 7:
      return noisy_gradient(320, 480, 17);
    default:
      return long_period_data(sample_size, 8);
  }
}

const char* kind_name(int kind) {
  return kind_names[kind];
}

// Short matches are encoded as such: the longest match the encoder finds would join some.
cnx_options encoding(int kind) {
  cnx_options opt;
  if (kind == 3) opt.match_mode = cnx_options::mode::shortest;
  return opt;
}

void bm_dec_cnxdat(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bytes data = make(kind);
  const bytes box = cnx_encode(data, encoding(kind));
  bytes out(data.size());
  for (auto _ : state) {
    const std::int32_t r =
        dec_cnxdat(box.data(), out.data(), static_cast<std::uint32_t>(box.size()),
                   static_cast<std::uint32_t>(out.size()));
    if (r != static_cast<std::int32_t>(data.size())) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(
      std::string(kind_name(kind)) + ", " + std::to_string(box.size()) + " bytes, ratio " +
      std::to_string(static_cast<double>(box.size()) / static_cast<double>(data.size())));
}

void bm_byte_by_byte(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bytes data = make(kind);
  const bytes stream = cnx_encode_stream(data, encoding(kind));
  bytes out(data.size());
  for (auto _ : state) {
    const std::int32_t r =
        cnx_reference_decode(stream.data(), out.data(), static_cast<std::uint32_t>(stream.size()),
                             static_cast<std::uint32_t>(out.size()));
    if (r != 0) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(kind_name(kind));
}

#ifdef QF_HAVE_LZ4
void bm_lz4_safe(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bytes data = make(kind);
  std::vector<char> packed(
      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
  const int n =
      LZ4_compress_default(reinterpret_cast<const char*>(data.data()), packed.data(),
                           static_cast<int>(data.size()), static_cast<int>(packed.size()));
  bytes out(data.size());
  for (auto _ : state) {
    const int r = LZ4_decompress_safe(packed.data(), reinterpret_cast<char*>(out.data()), n,
                                      static_cast<int>(out.size()));
    if (r != static_cast<int>(data.size())) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(std::string(kind_name(kind)) + ", " + std::to_string(n) + " bytes, ratio " +
                 std::to_string(static_cast<double>(n) / static_cast<double>(data.size())));
}
BENCHMARK(bm_lz4_safe)->DenseRange(0, kinds - 1);
#endif

void bm_memcpy(benchmark::State& state) {
  const bytes data = make(static_cast<int>(state.range(0)));
  bytes out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(kind_name(static_cast<int>(state.range(0))));
}

BENCHMARK(bm_dec_cnxdat)->DenseRange(0, kinds - 1);
BENCHMARK(bm_byte_by_byte)->DenseRange(0, kinds - 1);
BENCHMARK(bm_memcpy)->DenseRange(0, kinds - 1);

}  // namespace

BENCHMARK_MAIN();
