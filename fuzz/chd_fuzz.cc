// The CHD reader on a fuzzed file, in memory: header, map, metadata and hunks, then the
// ISO 9660 directories and a file's bytes through it. The memory ends as a file does, and
// each input is read a second time as from a device that cannot tell its size, where only
// reading finds the end.
#include <array>
#include <cstdio>

#include "disc/chd/chd.h"
#include "disc/iso9660.h"
#include "fuzz_util.h"

namespace {

std::array<std::uint8_t, 16 * 2048> buffer;

// The bytes of another source, with no size to tell.
class unsized final : public byte_source {
 public:
  explicit unsized(source_ptr inner) : inner_(std::move(inner)) {}
  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    return inner_->read(offset, buf, n);
  }

 private:
  source_ptr inner_;
};

void read_through(source_ptr image) {
  sectors_ptr disc;
  // No workers: starting threads for every input would slow fuzzing a hundredfold, and the
  // decoding is the same on a worker (the unit tests run the workers).
  const std::int32_t r = chd_open(std::move(image), &disc, nullptr, 0);
  if (r != 0) {
    if (r != -201 || disc) {
      std::fprintf(stderr, "chd_open gave %d\n", static_cast<int>(r));
      std::abort();  // memory never fails to read
    }
    return;
  }
  // A few reads of every kind: the start, whole runs, the end, past the end.
  for (std::uint32_t lba : {0u, 16u, 17u, 100u, 1000u, 0xFFFFFFF0u}) {
    const std::int32_t n = disc->read(lba, 16, buffer.data());
    if (n > 16 * 2048 || n < -601) std::abort();
  }
  iso_file f;
  if (iso_find(*disc, {"FIL_GRP.VDD"}, &f) == 0) {
    disc->read(f.extent, 16, buffer.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_through(memory_source({data, size}));
  read_through(std::make_unique<unsized>(memory_source({data, size})));
  return 0;
}
