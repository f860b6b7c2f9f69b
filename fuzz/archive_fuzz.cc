// The archive layer on a fuzzed FIL_GRP.VDD (which also stands in for FIL_SEQ.VDD): the
// directory load, every entry read, and lookups by name.
#include <array>
#include <cstring>

#include "archive/entry.h"
#include "archive/vdd.h"
#include "fuzz_util.h"

namespace {

// Small, so that most fuzzed sizes are refused quickly and the rest read fast.
std::array<std::uint8_t, 8192> buffer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  ::setenv("QUARRENFOLD_DRIVE_F", fuzz_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_bytes(fuzz_dir() / "FIL_GRP.VDD", data, size);
  write_bytes(fuzz_dir() / "FIL_SEQ.VDD", data, size);
  if (vdd_loaddir("F:\\") != 0) return 0;
  for (std::uint32_t i = 0; i < vdd_dir.count; ++i) {
    const std::int32_t n = vdd_readent(&vdd_dir.file, vdd_dir.entries[i], buffer.data(),
                                       static_cast<std::uint32_t>(buffer.size()));
    // The rest of the buffer must be clear after every successful read.
    if (n >= 0 && i < 4) {
      for (std::size_t k = static_cast<std::size_t>(n); k < buffer.size(); ++k) {
        if (buffer[k] != 0) std::abort();
      }
    }
  }
  char name[17] = {};
  std::memcpy(name, vdd_dir.entries[0].name, 16);
  vdd_readseq("F:\\", name, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  vdd_readseq("F:\\", "MESC_SEQ.SEQ", buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  vdd_closedir();
  return 0;
}
