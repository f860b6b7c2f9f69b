// What checking raw sectors costs: the EDC's throughput, the check of a whole sector, a
// mend and a failed one, and the read path of the maximal disc's archives from a raw image
// file (in the page cache) through layout_sectors, checked and unchecked, against the same
// image read a sector's user bytes at a time as before runs, and against the cooked image.
//
//   build/default/bench/sector_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/crc.h"
#include "base/crc_edc.h"
#include "disc/cd_sector.h"
#include "disc/iso9660.h"
#include "disc/sectors.h"
#include "iso_builder.h"
#include "sample_disc.h"

namespace {

namespace fs = std::filesystem;

// The maximal disc (sample-disc --max), cooked and as raw Mode 2 Form 1 sectors, written
// once into a folder of this process's own.
struct max_disc {
  fs::path dir;
  bytes cooked, raw;
  max_disc() {
    const sample_disc disc = make_max_disc(false, false);
    cooked = iso_build({{"FIL_GRP.VDD", sample_archive(disc.grp, disc.packing)},
                        {"FIL_SEQ.VDD", sample_archive(disc.seq, disc.packing)}});
    raw = raw_image(cooked, raw_form::mode2_2352);
    dir = fs::temp_directory_path() / ("qf-sector-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_file(dir / "disc.iso", cooked);
    write_file(dir / "disc.bin", raw);
  }
  ~max_disc() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const max_disc& disc() {
  static const max_disc d;
  return d;
}

// The raw sectors of the disc in a buffer each, so that a check starts cold on its bytes
// as often as the read path's does.
std::vector<bytes> raw_sectors(std::size_t n) {
  std::vector<bytes> v;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = (16 + i) * 2352;
    v.emplace_back(disc().raw.begin() + static_cast<std::ptrdiff_t>(at),
                   disc().raw.begin() + static_cast<std::ptrdiff_t>(at + 2352));
  }
  return v;
}

// The EDC of state.range(0) bytes, by the tables (state.range(1) 0) or by carry-less
// multiplication (1, where the processor has it).
void edc(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const edc_way way = state.range(1) == 0 ? edc_way::tables : edc_way::clmul;
  if (!edc_way_available(way)) {
    state.SkipWithError("no PCLMULQDQ on this processor");
    return;
  }
  const bytes data(disc().raw.begin(), disc().raw.begin() + static_cast<std::ptrdiff_t>(n));
  for (auto _ : state) benchmark::DoNotOptimize(edc_by(way, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel(way == edc_way::tables ? "tables" : "carry-less");
}
BENCHMARK(edc)->ArgsProduct({{2056, 2064, 1 << 20}, {0, 1}});

// cd_user_bytes on whole sectors: what every raw sector read costs beyond its copy.
void check_whole(benchmark::State& state) {
  const std::vector<bytes> sectors = raw_sectors(256);
  bytes out(2048);
  std::size_t i = 0;
  for (auto _ : state) {
    const bytes& s = sectors[i++ % sectors.size()];
    benchmark::DoNotOptimize(cd_user_bytes(s.data(), 24, 0, false, out.data(), nullptr));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2352));
}
BENCHMARK(check_whole);

// A sector with damage: one wrong byte (mended by the first P pass), a P column (mended by
// Q), and damage beyond mending (8 passes, then given up).
void check_damaged(benchmark::State& state) {
  const bytes whole = raw_sectors(4)[3];
  bytes damaged = whole;
  switch (state.range(0)) {
    case 0:
      damaged[500] ^= 0x42;
      break;
    case 1:
      for (std::size_t r = 0; r < 26; ++r) damaged[12 + 40 + 86 * r] ^= 0x17;
      break;
    default:
      for (std::size_t i = 300; i < 700; ++i) damaged[i] ^= 0x5A;
  }
  bytes s(2352);
  for (auto _ : state) {
    std::memcpy(s.data(), damaged.data(), s.size());
    benchmark::DoNotOptimize(cd_sector_check(s.data(), 2, cd_any_address, nullptr));
  }
  state.SetLabel(state.range(0) == 0   ? "one wrong byte"
                 : state.range(0) == 1 ? "a P column"
                                       : "beyond mending");
}
BENCHMARK(check_damaged)->Arg(0)->Arg(1)->Arg(2);

// A sector source as layout_disc was before it checked: each sector's user bytes read from
// the image alone.
class one_at_a_time final : public sector_source {
 public:
  one_at_a_time(source_ptr image, sector_layout layout)
      : image_(std::move(image)), layout_(layout) {}
  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    std::uint32_t done = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t at = (std::uint64_t{lba} + k) * layout_.size + layout_.data_at;
      const std::int32_t got = image_->read(at, out + done, sector_user_size);
      if (got < 0) return got;
      done += static_cast<std::uint32_t>(got);
      if (static_cast<std::uint32_t>(got) != sector_user_size) break;
    }
    return static_cast<std::int32_t>(done);
  }

 private:
  source_ptr image_;
  sector_layout layout_;
};

// Both archives read from end to end in reads of state.range(1) bytes, as the passes read
// entries, through the sectors of the image kind state.range(0):
// 0 cooked .iso, 1 raw unchecked, 2 raw checked and mended, 3 raw a sector at a time.
void read_archives(benchmark::State& state) {
  const auto kind = state.range(0);
  const auto chunk = static_cast<std::uint32_t>(state.range(1));
  const fs::path file = disc().dir / (kind == 0 ? "disc.iso" : "disc.bin");
  const sector_layout layout = kind == 0 ? sector_layout{2048, 0} : sector_layout{2352, 24};
  std::vector<std::uint8_t> buf(chunk);
  std::uint64_t total = 0;
  for (auto _ : state) {
    // Opened afresh each time, as a run opens its disc.
    shared_sectors sectors;
    if (kind == 3) {
      sectors = std::make_shared<one_at_a_time>(file_source(file), layout);
    } else {
      sectors = layout_sectors(file_source(file), 0, layout,
                               kind == 1 ? sector_check::unchecked : sector_check::addressed);
    }
    for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
      iso_file f{};
      if (iso_find(*sectors, {name}, &f) != 0) state.SkipWithError("no archive");
      const source_ptr a = extent_source(sectors, f.extent, f.length, name);
      for (std::uint64_t at = 0; at < f.length; at += chunk) {
        const std::int32_t got = a->read(at, buf.data(), chunk);
        if (got <= 0) state.SkipWithError("a read failed");
        total += static_cast<std::uint64_t>(got);
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  const char* kinds[] = {"cooked", "raw, unchecked", "raw, checked", "raw, a sector a read"};
  state.SetLabel(kinds[kind]);
}
BENCHMARK(read_archives)->ArgsProduct({{0, 1, 2, 3}, {2048, 65536}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
