/*
 * Turns an archive path into an open byte source. A path without a drive root opens as a plain
 * file. One with a root goes to the disc mounted under its letter, or else to the directory or
 * image that the letter's environment variable names. The table of mounted discs is shared state,
 * so a mount affects only later opens.
 */
#include "archive/drive.h"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "archive/disc_image.h"
#include "base/ascii.h"
#include "base/errormes.h"

namespace {

namespace fs = std::filesystem;

std::array<drive_disc, 26> mounted;

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Finds part inside dir, exactly or else as the single entry that differs only in letter
// case; two such entries would make the choice depend on the order the system lists them.
bool resolve_part(fs::path& dir, const std::string& part) {
  std::error_code ec;
  if (fs::exists(dir / part, ec)) {
    dir /= part;
    return true;
  }
  // No exact match, so the whole directory is scanned; dir changes only when a single match is
  // left.
  fs::path found;
  int matches = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (same_ignoring_case(it->path().filename().string(), part)) {
      found = it->path();
      ++matches;
    }
  }
  if (matches != 1) return false;
  dir = found;
  return true;
}

std::int32_t open_plain(const fs::path& p, source_ptr* out) {
  *out = file_source(p);
  return *out ? 0 : err_not_found;
}

// The tests run left to right and stop at a terminating zero, so a path shorter than three
// characters is not read past its end.
bool drive_root(const char* path) {
  return ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

// Needs a path that passed drive_root, as it skips three characters unchecked. Empty parts are
// dropped: "D:\A\\B" gives A and B, and "D:\" gives none.
std::vector<std::string> path_parts(const char* path) {
  std::vector<std::string> parts;
  for (const char* p = path + 3; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != '\\') ++end;
    if (end != p) parts.emplace_back(p, end);
    p = *end == '\\' ? end + 1 : end;
  }
  return parts;
}

// Only a letter gives an index within the table: 'd' and 'D' both give 3. Callers check the letter
// first.
std::size_t slot(char letter) {
  return static_cast<std::size_t>(ascii_upper(letter) - 'A');
}

}  // namespace

std::int32_t drive_resolve(const char* path, const char* disc, source_ptr* out) {
  if (path == nullptr || out == nullptr) return err_argument;
  out->reset();
  if (!drive_root(path)) return open_plain(path, out);
#ifdef _WIN32
  if (disc == nullptr) return open_plain(path, out);
#else
  if (disc == nullptr) return err_not_found;
#endif
  if (disc[0] == '\0') return err_not_found;

  const std::vector<std::string> parts = path_parts(path);
  std::error_code ec;
  // A path that cannot be examined also counts as no directory and is left to image_open to
  // refuse.
  if (!fs::is_directory(disc, ec)) return image_open(disc, parts, out);
  fs::path resolved = disc;
  for (const std::string& part : parts) {
    if (!resolve_part(resolved, part)) return err_not_found;
  }
  return open_plain(resolved, out);
}

std::int32_t drive_open(const char* path, source_ptr* out) {
  if (path == nullptr || out == nullptr) return err_argument;
  out->reset();
  if (!drive_root(path)) return open_plain(path, out);
  const drive_disc& disc = mounted[slot(path[0])];
  if (disc) return disc(path_parts(path), out);
  const std::string var = std::string("QUARRENFOLD_DRIVE_") + ascii_upper(path[0]);
  return drive_resolve(path, std::getenv(var.c_str()), out);
}

// An empty disc clears the slot, and the letter falls back to its environment variable.
void drive_mount(char letter, drive_disc disc) {
  if (!ascii_letter(letter)) return;
  mounted[slot(letter)] = std::move(disc);
}
