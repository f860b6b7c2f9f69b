#include "disc/iso9660.h"

#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"

namespace {

constexpr std::uint32_t first_descriptor = 16;
// A volume descriptor set longer than this is taken for damage.
constexpr std::uint32_t max_descriptors = 64;

struct dir_record {
  std::uint32_t extent;
  std::uint32_t length;
  bool directory;
};

dir_record decode_record(const std::uint8_t* r) {
  return {get_le32(r + 2), get_le32(r + 10), (r[25] & 0x02) != 0};
}

// Reads one whole sector: 1, 0 when the disc ends before its last byte, or -601.
std::int32_t sector(sector_source& disc, std::uint32_t lba,
                    std::array<std::uint8_t, sector_user_size>& s) {
  const std::int32_t got = disc.read(lba, 1, s.data());
  if (got < 0) return got;
  return got == static_cast<std::int32_t>(sector_user_size) ? 1 : 0;
}

// Whether an ISO name (with its ";1" and a bare trailing '.' as some authoring tools write
// them) is want, ignoring letter case.
bool same_name(const std::uint8_t* name, std::uint32_t len, const std::string& want) {
  std::uint32_t n = 0;
  while (n < len && name[n] != ';') ++n;
  if (n > 0 && name[n - 1] == '.' && (want.empty() || want.back() != '.')) --n;
  if (n != want.size()) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (ascii_upper(static_cast<char>(name[i])) != ascii_upper(want[i])) return false;
  }
  return true;
}

// Looks want up in the directory dir: 0 with *found set, -201 or -601.
std::int32_t find_in(sector_source& disc, const dir_record& dir, const std::string& want,
                     dir_record* found) {
  std::array<std::uint8_t, sector_user_size> s;
  const std::uint32_t sectors =
      dir.length / sector_user_size + (dir.length % sector_user_size != 0);
  for (std::uint32_t k = 0; k < sectors; ++k) {
    if (dir.extent > UINT32_MAX - k) return err_not_found;
    const std::int32_t r = sector(disc, dir.extent + k, s);
    if (r <= 0) return r < 0 ? r : err_not_found;
    const std::uint32_t left = dir.length - k * sector_user_size;
    const std::uint32_t end = left < sector_user_size ? left : sector_user_size;
    std::uint32_t pos = 0;
    while (pos < end) {
      const std::uint32_t len = s[pos];
      if (len == 0) break;  // the rest of this sector is empty
      if (len < 34 || len > end - pos) return err_not_found;
      const std::uint32_t name_len = s[pos + 32];
      if (name_len == 0 || 33 + name_len > len) return err_not_found;
      const std::uint8_t* name = s.data() + pos + 33;
      const bool self_or_parent = name_len == 1 && name[0] <= 1;
      if (!self_or_parent && same_name(name, name_len, want)) {
        *found = decode_record(s.data() + pos);
        return 0;
      }
      pos += len;
    }
  }
  return err_not_found;
}

// Finds the primary volume descriptor: 0 with it in s, -201 or -601.
std::int32_t primary_descriptor(sector_source& disc,
                                std::array<std::uint8_t, sector_user_size>& s) {
  for (std::uint32_t lba = first_descriptor; lba < first_descriptor + max_descriptors; ++lba) {
    const std::int32_t r = sector(disc, lba, s);
    if (r < 0) return r;
    if (r == 0 || !magic_at(s.data() + 1, sector_user_size - 1, iso_magic)) return err_not_found;
    if (s[0] == 1) return 0;
    if (s[0] == 255) return err_not_found;  // the set ended without a primary descriptor
  }
  return err_not_found;
}

std::int32_t root_directory(sector_source& disc, dir_record* root) {
  std::array<std::uint8_t, sector_user_size> s;
  const std::int32_t r = primary_descriptor(disc, s);
  if (r != 0) return r;
  *root = decode_record(s.data() + 156);
  if (s[156] < 34 || !root->directory) return err_not_found;
  return 0;
}

}  // namespace

std::int32_t iso_find(sector_source& disc, const std::vector<std::string>& parts, iso_file* found) {
  if (found == nullptr) return err_argument;
  dir_record at;
  std::int32_t r = root_directory(disc, &at);
  for (std::size_t i = 0; r == 0 && i < parts.size(); ++i) {
    if (!at.directory) return err_not_found;
    r = find_in(disc, at, parts[i], &at);
  }
  if (r != 0) return r;
  if (at.directory) return err_not_found;
  *found = {at.extent, at.length};
  return 0;
}

std::int32_t iso_volume_name(sector_source& disc, std::string* name) {
  if (name == nullptr) return err_argument;
  std::array<std::uint8_t, sector_user_size> s;
  const std::int32_t r = primary_descriptor(disc, s);
  if (r != 0) return r;
  // 32 bytes at byte 40, padded with spaces.
  std::uint32_t n = 32;
  while (n > 0 && (s[40 + n - 1] == ' ' || s[40 + n - 1] == '\0')) --n;
  name->assign(reinterpret_cast<const char*>(s.data() + 40), n);
  return 0;
}
