// Output bytes per second of the CNX decoder on about 150 KB of three kinds of data, beside
// memcpy of the same output size: the ratio shows how near the decoder is to the memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "archive/cnx.h"
#include "cnx_encoder.h"

namespace {

constexpr std::size_t sample_size = 153600;  // one 320 x 480 picture

// Indexed picture rows: bands of colour that repeat row after row with a little noise.
bytes picture_data() {
  std::mt19937 rng(7);
  bytes d(sample_size);
  for (std::size_t i = 0; i < d.size(); ++i) {
    const std::size_t x = i % 320;
    const std::size_t y = i / 320;
    d[i] = static_cast<std::uint8_t>((x / 12 + y / 20) % 24 + (rng() % 16 == 0 ? 1 : 0));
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
BENCHMARK(bm_memcpy)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
