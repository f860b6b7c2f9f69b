// The disc-image reader on a fuzzed image, in memory: layout detection, the raw sectors'
// checks, PBP blocks and ECM records, the ISO 9660 volume descriptors and directories, and
// reading the file found; and the same bytes as a cue sheet and as a playlist. Memory never
// fails to read: a read error must say why.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/magic.h"
#include "disc/cue.h"
#include "disc/disc_image.h"
#include "disc/ecm.h"
#include "disc/m3u.h"
#include "disc/pbp.h"
#include "fuzz_util.h"

namespace {

std::array<std::uint8_t, 65536> buffer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  const bool chd = magic_at(data, static_cast<std::uint32_t>(size), chd_magic);
  const bool pbp = magic_at(data, static_cast<std::uint32_t>(size), pbp_magic);
  // An ECM file damaged before sector 16 cannot be read far enough to find its layout.
  const bool ecm = magic_at(data, static_cast<std::uint32_t>(size), ecm_magic);
  disc_ptr disc;
  const std::int32_t opened = image_disc(memory_source(image), &disc);
  if (opened != 0) {
    // Memory never fails to read; a CHD hunk that fails its check, or a PBP block that does
    // not inflate, reads as a bad sector.
    if ((opened != -201 && !((chd || pbp || ecm) && opened == -601)) || disc) std::abort();
  }
  for (const char* name : {"FIL_GRP.VDD", "FIL_SEQ.VDD"}) {
    if (!disc) break;
    source_ptr a;
    std::string cause;
    const std::int32_t r = disc->open({name}, &a, &cause);
    if (r != 0) {
      // A raw sector that cannot be mended, or a file cut short, is a read error that says
      // why.
      if ((r != -201 && !(r == -601 && (chd || !cause.empty()))) || a) std::abort();
      continue;
    }
    // A damaged length may claim gigabytes: a few reads show the mapping works. Memory never
    // fails to read, so a read error is a file that runs past the image's end, and says so.
    std::uint64_t at = 0;
    for (int i = 0; i < 16; ++i) {
      const std::int32_t n = a->read(at, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      if (n == -601 && (chd || !a->fault().empty())) break;
      if (n < 0) std::abort();
      if (n == 0) break;
      at += static_cast<std::uint64_t>(n);
    }
    a->read(0xFFFFFFF0u, buffer.data(), 100);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cue_track track;
  cue_parse(text, &track);
  // A playlist names at least one image, none of them empty.
  std::vector<std::string> entries;
  if (m3u_parse(text, &entries) == 0 && entries.empty()) std::abort();
  for (const std::string& e : entries) {
    if (e.empty()) std::abort();
  }
  return 0;
}
