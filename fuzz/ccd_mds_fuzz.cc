// The descriptions of CloneCD and Media Descriptor images on fuzzed bytes: the bytes as a
// .ccd text and as a .mds (read once from a source that knows its size and once from one
// that cannot tell, which must come to the same), the data track either describes opened
// over a data file in memory (a small disc's image in the sector size the track says), and
// the disc's files read from it. Memory never fails to read: a read error must say why.
#include <array>
#include <string>
#include <string_view>

#include "disc/ccd.h"
#include "disc/data_track.h"
#include "disc/iso9660.h"
#include "disc/mds.h"
#include "fuzz_util.h"
#include "iso_builder.h"
#include "mds_builder.h"

namespace {

std::array<std::uint8_t, 65536> buffer;

// The data files, one for each way a track may store its sectors.
struct data_files {
  bytes cooked, mode1, mode2, mode2_2336, mode1_2448, mode2_2448;
};
const data_files* files = nullptr;

const bytes& file_for(const data_track& t) {
  switch (t.sector_size) {
    case 2352:
      return t.mode == 2 ? files->mode2 : files->mode1;
    case 2448:
      return t.mode == 2 ? files->mode2_2448 : files->mode1_2448;
    case 2336:
      return files->mode2_2336;
    default:
      return files->cooked;
  }
}

// The archives of the track's disc, read as the passes would read them.
void read_track(const data_track& track) {
  sectors_ptr opened;
  std::string why;
  const std::int32_t r = data_track_sectors(memory_source(file_for(track)), track, &opened, &why);
  if (r != 0) {
    if (r != -201 || opened) std::abort();
    return;
  }
  const shared_sectors disc(std::move(opened));
  for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
    iso_file f;
    const std::int32_t found = iso_find(*disc, {name}, &f);
    if (found == -601 && disc->fault().empty()) std::abort();
    if (found != 0) {
      if (found != -201 && found != -601) std::abort();
      continue;
    }
    const source_ptr a = extent_source(disc, f.extent, f.length, name);
    std::uint64_t at = 0;
    for (int i = 0; i < 8; ++i) {
      const std::int32_t n = a->read(at, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      if (n == -601 && !a->fault().empty()) break;
      if (n < 0) std::abort();
      if (n == 0) break;
      at += static_cast<std::uint64_t>(n);
    }
  }
}

// A source that cannot tell its size, as a device.
class sizeless final : public byte_source {
 public:
  explicit sizeless(std::span<const std::uint8_t> data) : inner_(memory_source(data)) {}
  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    return inner_->read(offset, buf, n);
  }

 private:
  source_ptr inner_;
};

bool same(const data_track& a, const data_track& b) {
  return a.offset == b.offset && a.sector_size == b.sector_size && a.lba == b.lba &&
         a.sectors == b.sectors && a.mode == b.mode;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const bytes iso = iso_build({{"FIL_GRP.VDD", bytes(9000, 0x11)}, {"FIL_SEQ.VDD", bytes(300, 2)}});
  auto* f = new data_files;
  f->cooked = iso;
  f->mode1 = raw_image(iso, raw_form::mode1_2352);
  f->mode2 = raw_image(iso, raw_form::mode2_2352);
  f->mode2_2336 = raw_image(iso, raw_form::mode2_2336);
  f->mode1_2448 = raw_image(iso, raw_form::mode1_2448);
  f->mode2_2448 = mds_build({.tracks = {{0xAC, f->mode2}}, .sector_size = 2448}).mdf;
  files = f;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes_in(data, size);

  data_track ccd;
  const char* cause = nullptr;
  const std::int32_t c =
      ccd_parse(std::string_view(reinterpret_cast<const char*>(data), size), &ccd, &cause);
  if (c != 0 && c != -201) std::abort();
  if (c == 0) {
    // Whole 2352-byte sectors from a sector a CD has, and at least one of them.
    if (ccd.sector_size != 2352 || ccd.lba >= ccd_max_lba ||
        ccd.offset != std::uint64_t{ccd.lba} * 2352 || ccd.sectors == 0) {
      std::abort();
    }
    read_track(ccd);
  }

  mds_track known;
  mds_track unknown;
  const char* cause_known = nullptr;
  const char* cause_unknown = nullptr;
  const source_ptr mds = memory_source(bytes_in);
  sizeless device(bytes_in);
  const std::int32_t m = mds_parse(*mds, &known, &cause_known);
  const std::int32_t d = mds_parse(device, &unknown, &cause_unknown);
  if ((m != 0 && m != -201) || m != d || cause_known != cause_unknown) std::abort();
  if (m == 0) {
    if (!same(known.track, unknown.track) || known.file != unknown.file) std::abort();
    if (known.file.size() >= mds_max_name) std::abort();
    read_track(known.track);
  }
  return 0;
}
