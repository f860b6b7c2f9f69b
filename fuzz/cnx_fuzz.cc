// The CNX container decoder: in place and apart give the same bytes and result, and both
// agree with the plain byte-by-byte decoder on every input, down to a failure's partial
// output; so does each form of the stream decoder this processor runs.
#include <cstring>
#include <vector>

#include "archive/cnx.h"
#include "base/bytes.h"
#include "cnx_reference.h"
#include "fuzz_util.h"

namespace {

constexpr std::uint32_t capacity = 1u << 16;
constexpr std::uint8_t fill = 0xA5;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > capacity) return 0;
  const auto length = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> apart(capacity + 1, fill);
  const std::int32_t r = dec_cnxdat(data, apart.data(), length, capacity);
  check(apart[capacity] == fill);

  std::vector<std::uint8_t> in_place(capacity + 1, fill);
  std::memcpy(in_place.data(), data, size);
  const std::int32_t r_in_place = dec_cnxdat(in_place.data(), in_place.data(), length, capacity);
  check(r_in_place == r);
  check(in_place[capacity] == fill);
  if (r > 0) check(std::memcmp(apart.data(), in_place.data(), static_cast<std::size_t>(r)) == 0);

  if (size <= 16 || std::memcmp(data, "CNX", 3) != 0) {
    check(r == -501);
    return 0;
  }
  const std::uint32_t declared = get_be32(data + 12);
  if (declared > capacity) {
    check(r == -505);
    return 0;
  }
  std::vector<std::uint8_t> ref(capacity + 1, fill);
  const std::int32_t rr = cnx_reference_decode(data + 16, ref.data(), length - 16, declared);
  check(rr == 0 ? r == static_cast<std::int32_t>(declared) : r == -1);
  check(ref == apart);
  for (const cnx_path path : {cnx_path::x86_64, cnx_path::avx2}) {
    if (!cnx_path_available(path)) continue;
    std::vector<std::uint8_t> on(capacity + 1, fill);
    check(dec_cnxlz_on(path, data + 16, on.data(), length - 16, declared) == rr);
    check(on == ref);
  }
  return 0;
}
