#include "archive/entry.h"

#include <cstring>

#include "archive/cnx.h"
#include "archive/drive.h"
#include "base/bytes.h"
#include "frontend/errormes.h"

namespace {

// Only the low 21 bits of a sector number locate data: the offset is taken modulo 2^32,
// and an offset from 2 GiB on does not fit the signed file position the disc format uses.
constexpr std::uint32_t sector_bits = 0x1FFFFF;
constexpr std::uint32_t sector_unreachable = 0x100000;

// Whether a record's name, which may fill its 16 bytes without a zero, is exactly name.
bool name_is(const vdd_entry& e, const char* name) {
  std::uint32_t i = 0;
  for (; i < vdd_name_size && e.name[i] != '\0'; ++i) {
    if (name[i] != e.name[i]) return false;
  }
  return name[i] == '\0';
}

}  // namespace

std::int32_t vdd_readent(arc_file* file, vdd_entry entry, std::uint8_t* buffer,
                         std::uint32_t capacity) {
  if (file == nullptr || !file->f || buffer == nullptr) return err_argument;
  if (capacity > cnx_max_size || capacity < entry.size) return err_argument;

  const std::uint32_t sector = entry.sector & sector_bits;
  if (sector & sector_unreachable) return err_reported;
  if (!arc_seek(*file, sector * vdd_sector_size)) return err_reported;

  const std::uint32_t n = arc_read(*file, buffer, entry.size);
  std::uint32_t count = n;
  if (n >= 3 && buffer[0] == 'C' && buffer[1] == 'N' && buffer[2] == 'X') {
    const std::int32_t r = errormes(dec_cnxdat(buffer, buffer, n, capacity), "dec_cnxdat");
    if (r < 0) return r;
    count = static_cast<std::uint32_t>(r);
  }
  std::memset(buffer + count, 0, capacity - count);
  return static_cast<std::int32_t>(count);
}

std::int32_t vdd_readseq(const char* root, const char* name, std::uint8_t* buffer,
                         std::uint32_t capacity) {
  if (root == nullptr || name == nullptr || buffer == nullptr) return err_argument;

  char path[64];
  if (!vdd_path(path, sizeof path, root, "FIL_SEQ.VDD")) return err_argument;
  arc_file f = drive_open(path);
  if (!f.f) return errormes(err_not_found, path);

  // A file too short for its count is an empty directory, and one that ends inside its
  // directory is searched as far as its records are whole.
  std::uint8_t head[4];
  const std::uint32_t count = arc_read(f, head, sizeof head) == sizeof head ? get_le32(head) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t rec[vdd_record_size];
    if (arc_read(f, rec, sizeof rec) != sizeof rec) break;
    const vdd_entry e = vdd_decode(rec);
    if (!name_is(e, name)) continue;
    const std::int32_t r = vdd_readent(&f, e, buffer, capacity);
    return r >= 0 ? r : err_reported;
  }
  return errormes(err_not_found, name);
}
