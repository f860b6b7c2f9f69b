// What checking raw sectors costs: the EDC's throughput each way, the check of a whole
// sector, a mend and a failed one; the read path of the maximal disc's archives from a raw
// image file (in the page cache) through layout_sectors, checked (the EDC the fastest way
// the processor has, and by tables) and unchecked, against the same image read a sector's
// user bytes at a time as before runs, and against the cooked image; and the tool's whole
// run on the disc over the same images, in this process.
//
//   build/default/bench/sector_bench [--benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/vdd.h"
#include "base/crc.h"
#include "base/crc_edc.h"
#include "bitmap/palette.h"
#include "disc/cd_sector.h"
#include "disc/iso9660.h"
#include "disc/sectors.h"
#include "iso_builder.h"
#include "memory_disc.h"
#include "passes/passes.h"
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

const char* way_name(edc_way way) {
  return way == edc_way::tables  ? "tables"
         : way == edc_way::clmul ? "carry-less"
                                 : "carry-less, 256 bits";
}

// The EDC of state.range(0) bytes, by the tables (state.range(1) 0), by carry-less
// multiplication (1) or by two at a time (2), where the processor has them.
void edc(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto way = static_cast<edc_way>(state.range(1));
  if (!edc_way_available(way)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const bytes data(disc().raw.begin(), disc().raw.begin() + static_cast<std::ptrdiff_t>(n));
  for (auto _ : state) benchmark::DoNotOptimize(edc_by(way, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel(way_name(way));
}
BENCHMARK(edc)->ArgsProduct({{2056, 2064, 1 << 20}, {0, 1, 2}});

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

// The images a run may read the disc from, and how.
enum image_kind : std::int64_t {
  cooked,              // the .iso
  raw_unchecked,       // the .bin, its sectors taken as they are (sector_check::unchecked)
  raw_checked,         // the .bin, every sector checked and mended as the tool reads it
  raw_checked_tables,  // the same with the EDC by tables, as on a processor without CLMUL
  raw_sector_a_read,   // the .bin unchecked, a sector's user bytes a read, as before runs
};

const char* kind_name(std::int64_t kind) {
  const char* names[] = {"cooked", "raw, unchecked", "raw, checked", "raw, checked, EDC by tables",
                         "raw, a sector a read"};
  return names[kind];
}

// The sectors of the image kind, opened afresh as a run opens its disc.
shared_sectors open_sectors(std::int64_t kind) {
  const fs::path file = disc().dir / (kind == cooked ? "disc.iso" : "disc.bin");
  const sector_layout layout = kind == cooked ? sector_layout{2048, 0} : sector_layout{2352, 24};
  if (kind == raw_sector_a_read) return std::make_shared<one_at_a_time>(file_source(file), layout);
  return layout_sectors(file_source(file), 0, layout,
                        kind == raw_unchecked ? sector_check::unchecked : sector_check::addressed);
}

// The EDC by tables while it exists, for the kind that wants them.
struct edc_way_for {
  edc_way before = edc_way_used();
  explicit edc_way_for(std::int64_t kind) {
    if (kind == raw_checked_tables) edc_use(edc_way::tables);
  }
  ~edc_way_for() { edc_use(before); }
};

// Both archives read from end to end in reads of state.range(1) bytes, as the passes read
// entries, through the sectors of the image kind state.range(0).
void read_archives(benchmark::State& state) {
  const auto kind = state.range(0);
  const auto chunk = static_cast<std::uint32_t>(state.range(1));
  const edc_way_for way(kind);
  std::vector<std::uint8_t> buf(chunk);
  std::uint64_t total = 0;
  for (auto _ : state) {
    const shared_sectors sectors = open_sectors(kind);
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
  state.SetLabel(kind_name(kind));
}
BENCHMARK(read_archives)
    ->ArgsProduct({{cooked, raw_unchecked, raw_checked, raw_checked_tables, raw_sector_a_read},
                   {2048, 65536}})
    ->Unit(benchmark::kMillisecond);

// The tool's whole run on the disc, in this process: its four passes over the archives
// read through the sectors of the image kind state.range(0), every picture written into an
// empty folder (in the temporary folder, as the images). What checking the sectors costs a
// run is the time of raw_checked over that of raw_unchecked.
void whole_run(benchmark::State& state) {
  const auto kind = state.range(0);
  const edc_way_for way(kind);
  const fs::path out = disc().dir / "out";
  const pic_dest dest{out.string(), false, false, true, true};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    const shared_sectors sectors = open_sectors(kind);
    drive d = letter_drive(
        'Q', lookup_drive([&sectors](const std::vector<std::string>& parts, source_ptr* file) {
          iso_file f{};
          const std::int32_t r = iso_find(*sectors, parts, &f);
          if (r == 0) *file = extent_source(sectors, f.extent, f.length, parts.back());
          return r;
        }));
    if (vdd_loaddir(d) != 0) {
      state.SkipWithError("no archives");
      break;
    }
    pal0_flag = 0;
    std::int32_t r = ext_face(d, dest);
    r |= ext_demo(d, dest);
    r |= ext_ending(d, dest);
    r |= ext_bg(d, dest);
    if (r != 0 || vdd_dir.read_failed) state.SkipWithError("the run failed");
    vdd_closedir();
  }
  state.SetLabel(kind_name(kind));
}
BENCHMARK(whole_run)
    ->Arg(cooked)
    ->Arg(raw_unchecked)
    ->Arg(raw_checked)
    ->Arg(raw_checked_tables)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
