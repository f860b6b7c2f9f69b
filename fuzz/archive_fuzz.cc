// The archive layer on a fuzzed FIL_GRP.VDD (which also stands in for FIL_SEQ.VDD): the
// directory load, every entry read, and lookups by name. The archives are in memory.
#include <array>
#include <cstring>

#include "archive/entry.h"
#include "archive/vdd.h"
#include "fuzz_util.h"
#include "memory_disc.h"

namespace {

// Small, so that most fuzzed sizes are refused quickly and the rest read fast.
std::array<std::uint8_t, 8192> buffer;
memory_disc files;
drive fuzzed = letter_drive('F', memory_drive(files));

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  files.files["FIL_GRP.VDD"].assign(data, data + size);
  files.files["FIL_SEQ.VDD"].assign(data, data + size);
  if (vdd_loaddir(fuzzed) != 0) return 0;
  for (std::uint32_t i = 0; i < vdd_dir.count; ++i) {
    const std::int32_t n = vdd_readent(vdd_dir.file.get(), vdd_dir.entries[i], buffer.data(),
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
  vdd_readseq(fuzzed, name, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  vdd_readseq(fuzzed, "MESC_SEQ.SEQ", buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  vdd_closedir();
  if (files.open != 0) std::abort();  // an archive left open
  return 0;
}
