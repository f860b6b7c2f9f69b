// How long the CHD reader takes to give every sector of a CHD's data track once, in order,
// on one thread: every hunk read from the file, checked and decoded once, and every raw
// sector checked, with nothing done with the bytes. bench/chd_run.sh sets it beside the
// tool's run on the CHD and on the same disc's .bin: the run on the CHD costs the run on
// the .bin plus this, and what it costs beyond that is the CHD reader's overhead.
//
//   chd_decode_bench [benchmark flags] DISC.chd
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disc/chd/chd.h"
#include "disc/source.h"

namespace {

std::string chd_path;

void bm_every_hunk_once(benchmark::State& state) {
  constexpr std::uint32_t run = 64;  // sectors to a read: eight hunks of a CD
  std::vector<std::uint8_t> out(run * sector_user_size);
  std::uint64_t sectors = 0;
  for (auto _ : state) {
    sectors = 0;
    sectors_ptr disc;
    const char* cause = nullptr;
    if (chd_open(file_source(chd_path), &disc, &cause, 0) != 0) {
      state.SkipWithError(cause != nullptr ? cause : "cannot open the CHD");
      break;
    }
    for (std::uint32_t lba = 0;; lba += run) {
      const std::int32_t got = disc->read(lba, run, out.data());
      if (got < 0) {
        state.SkipWithError("a sector could not be read");
        break;
      }
      sectors += static_cast<std::uint32_t>(got) / sector_user_size;
      benchmark::DoNotOptimize(out.data());
      if (static_cast<std::uint32_t>(got) < out.size()) break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sectors * 2048));
  state.SetLabel(std::to_string(sectors) + " sectors");
}
BENCHMARK(bm_every_hunk_once)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fputs("usage: chd_decode_bench [benchmark flags] DISC.chd\n", stderr);
    return 2;
  }
  chd_path = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
