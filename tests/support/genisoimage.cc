#include "genisoimage.h"

#include "sample_disc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The one moment every image is dated, 2000-01-02 03:04:05 UTC: genisoimage writes the
// clock into the volume descriptors and each file's and folder's time into its directory
// record, and a test whose damage lands by position must hit the same bytes on every run.
constexpr std::chrono::seconds fixed_time{946782245};
// The same moment as a volume descriptor's date: digits, then the offset from GMT.
constexpr char fixed_date[17] = {'2', '0', '0', '0', '0', '1', '0', '2', '0',
                                 '3', '0', '4', '0', '5', '0', '0', 0};
// No expiry: what genisoimage itself writes there.
constexpr char no_date[17] = {'0', '0', '0', '0', '0', '0', '0', '0', '0',
                              '0', '0', '0', '0', '0', '0', '0', 0};

// Dates dir, and every file and folder in it, at the fixed moment.
bool date_tree(const fs::path& dir) {
  const fs::file_time_type t =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(fixed_time));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::last_write_time(it->path(), t, ec);
    if (ec) break;
  }
  if (!ec) fs::last_write_time(dir, t, ec);
  if (ec) ADD_FAILURE() << "cannot date " << dir << ": " << ec.message();
  return !ec;
}

// Writes the fixed dates over the creation, modification, expiry and effective dates of
// every primary and supplementary volume descriptor of the image.
bool date_volume(const fs::path& iso) {
  std::fstream f(iso, std::ios::in | std::ios::out | std::ios::binary);
  for (std::uint64_t sector = 16; f; ++sector) {
    char d[2048];
    f.seekg(static_cast<std::streamoff>(sector * 2048));
    if (!f.read(d, sizeof d)) break;
    const auto type = static_cast<unsigned char>(d[0]);
    if (std::memcmp(d + 1, "CD001", 5) != 0 || type == 255) return true;
    if (type != 1 && type != 2) continue;
    for (const auto& [at, date] : {std::pair{813, fixed_date}, std::pair{830, fixed_date},
                                   std::pair{847, no_date}, std::pair{864, fixed_date}}) {
      f.seekp(static_cast<std::streamoff>(sector * 2048 + at));
      f.write(date, sizeof fixed_date);
    }
    if (!f) {
      ADD_FAILURE() << "cannot date the volume of " << iso;
      return false;
    }
  }
  ADD_FAILURE() << "no volume descriptor set terminator in " << iso;
  return false;
}

}  // namespace

bool make_iso(const std::filesystem::path& dir, const std::filesystem::path& iso) {
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) return false;
  if (!date_tree(dir)) return false;
  // Directory records hold local time and its offset: UTC, for the same bytes in any zone.
  const std::string cmd = "TZ=UTC0 genisoimage -quiet -V QUARRENFOLD -o '" + iso.string() + "' '" +
                          dir.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 && date_volume(iso);
}

bool put_sample_disc(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "disc");
  write_sample_disc(make_sample_disc(), root / "disc");
  return make_iso(root / "disc", root / "disc.iso");
}
