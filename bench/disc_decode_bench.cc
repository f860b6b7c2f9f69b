// How long the CNX decoder takes over every compressed entry of a disc's two archives, from
// memory, each once: the part of a whole run on that disc that is decoding and nothing else
// (bench/whole_run.sh sets it beside the run and its I/O floor).
//
//   disc_decode_bench [benchmark flags] DISC_DIR
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/cnx.h"
#include "archive/vdd.h"
#include "base/bytes.h"

namespace {

struct compressed_entry {
  std::vector<std::uint8_t> box;  // the container, header included
  std::uint32_t size;             // decompressed
};

std::vector<compressed_entry> entries;
std::uint64_t output_bytes = 0;

// Every entry of the archive that is stored compressed; false when the file cannot be read
// or a record lies outside it.
bool load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() < 4) return false;
  const std::uint64_t count = get_le32(file.data());
  if (count > vdd_max_records || 4 + count * vdd_record_size > file.size()) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const vdd_entry e = vdd_decode(std::span<const std::uint8_t, vdd_record_size>(
        file.data() + 4 + i * vdd_record_size, vdd_record_size));
    const std::uint64_t start = std::uint64_t{e.sector} * vdd_sector_size;
    if (start + e.size > file.size()) return false;
    const std::uint8_t* p = file.data() + start;
    if (e.size <= cnx_header_size || p[0] != 'C' || p[1] != 'N' || p[2] != 'X') continue;
    const std::uint32_t size = get_be32(p + 12);
    if (size > cnx_max_size) return false;
    entries.push_back({{p, p + e.size}, size});
    output_bytes += size;
  }
  return true;
}

void bm_disc_entries(benchmark::State& state) {
  std::vector<std::uint8_t> out(cnx_max_size / 1024);
  for (auto _ : state) {
    for (const compressed_entry& e : entries) {
      if (e.size > out.size()) out.resize(e.size);
      const std::int32_t r =
          dec_cnxdat(e.box.data(), out.data(), static_cast<std::uint32_t>(e.box.size()), e.size);
      if (r != static_cast<std::int32_t>(e.size)) state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_bytes));
  state.SetLabel(std::to_string(entries.size()) + " entries");
}
BENCHMARK(bm_disc_entries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fputs("usage: disc_decode_bench [benchmark flags] DISC_DIR\n", stderr);
    return 2;
  }
  for (const char* archive : {"/FIL_GRP.VDD", "/FIL_SEQ.VDD"}) {
    if (!load(std::string(argv[1]) + archive)) {
      std::fprintf(stderr, "disc_decode_bench: cannot read %s%s\n", argv[1], archive);
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
