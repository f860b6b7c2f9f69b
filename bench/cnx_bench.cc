// Output bytes per second of the CNX decoder on about 150 KB of three kinds of data, beside
// the plain byte-by-byte decoder, LZ4's safe decoder on the same original data, and memcpy
// of the same output size: the ratios show how near the decoder is to the memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "archive/cnx.h"
#include "cnx_encoder.h"
#include "cnx_reference.h"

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

bytes make(int kind) {
  return kind == 0 ? picture_data() : kind == 1 ? repetitive_data() : random_data();
}

const char* kind_name(int kind) {
  return kind == 0 ? "picture" : kind == 1 ? "repetitive" : "random";
}

void bm_dec_cnxdat(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bytes data = make(kind);
  const bytes box = cnx_encode(data);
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
      std::string(kind_name(kind)) + ", ratio " +
      std::to_string(static_cast<double>(box.size()) / static_cast<double>(data.size())));
}

void bm_byte_by_byte(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bytes data = make(kind);
  const bytes stream = cnx_encode_stream(data);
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
  state.SetLabel(std::string(kind_name(kind)) + ", ratio " +
                 std::to_string(static_cast<double>(n) / static_cast<double>(data.size())));
}
BENCHMARK(bm_lz4_safe)->DenseRange(0, 2);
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

BENCHMARK(bm_dec_cnxdat)->DenseRange(0, 2);
BENCHMARK(bm_byte_by_byte)->DenseRange(0, 2);
BENCHMARK(bm_memcpy)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
