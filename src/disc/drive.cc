#include "disc/drive.h"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/paths.h"
#include "disc/disc_image.h"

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
  if (fs::exists(dir / path_of(part), ec)) {
    dir /= path_of(part);
    return true;
  }
  fs::path found;
  int matches = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (same_ignoring_case(path_text(it->path().filename()), part)) {
      found = it->path();
      ++matches;
    }
  }
  if (matches != 1) return false;
  dir = found;
  return true;
}

const char* no_file = "no such file or folder";
const char* not_a_file = "not a file that can be read";

std::int32_t not_found(const char** cause, const char* why) {
  if (cause != nullptr) *cause = why;
  return err_not_found;
}

std::int32_t open_plain(const fs::path& p, source_ptr* out, const char** cause) {
  *out = file_source(p);
  if (*out) return 0;
  std::error_code ec;
  return not_found(cause, fs::exists(p, ec) ? not_a_file : no_file);
}

// The file of parts on the disc or in the folder at where.
std::int32_t open_on_disc(const fs::path& where, const std::vector<std::string>& parts,
                          source_ptr* out, const char** cause) {
  std::error_code ec;
  if (fs::is_directory(where, ec)) {
    fs::path resolved = where;
    for (const std::string& part : parts) {
      if (!resolve_part(resolved, part)) return not_found(cause, no_file);
    }
    return open_plain(resolved, out, cause);
  }
  if (!fs::exists(where, ec)) return not_found(cause, no_file);
  if (!src_readable(where)) return not_found(cause, not_a_file);
  bool is_image = false;
  const std::int32_t r = image_open(where, parts, out, &is_image);
  if (r == err_not_found) {
    return not_found(cause, is_image ? "not on that disc, or the disc is damaged"
                                     : "not a disc image (ISO 9660) or cue sheet");
  }
  return r;
}

// A path as it stands, or its last part on the disc or in the folder before it.
std::int32_t open_path(const char* path, source_ptr* out, const char** cause) {
  const fs::path p = path_of(path);
  std::error_code ec;
  if (fs::exists(p, ec) || !p.has_parent_path() || !p.has_filename()) {
    return open_plain(p, out, cause);
  }
  return open_on_disc(p.parent_path(), {path_text(p.filename())}, out, cause);
}

bool drive_root(const char* path) {
  return ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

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

std::size_t slot(char letter) {
  return static_cast<std::size_t>(ascii_upper(letter) - 'A');
}

}  // namespace

std::int32_t drive_resolve(const char* path, const char* disc, source_ptr* out,
                           const char** cause) {
  if (path == nullptr || out == nullptr) return err_argument;
  out->reset();
  if (!drive_root(path)) return open_path(path, out, cause);
  const char* no_drive = "no disc for that drive letter: set QUARRENFOLD_DRIVE_X";
#ifdef _WIN32
  if (disc == nullptr) return open_path(path, out, cause);
#else
  if (disc == nullptr) return not_found(cause, no_drive);
#endif
  if (disc[0] == '\0') return not_found(cause, no_drive);
  return open_on_disc(path_of(disc), path_parts(path), out, cause);
}

std::int32_t drive_open(const char* path, source_ptr* out, const char** cause) {
  if (path == nullptr || out == nullptr) return err_argument;
  out->reset();
  if (drive_root(path)) {
    const drive_disc& disc = mounted[slot(path[0])];
    if (disc) return disc(path_parts(path), out);
  }
  const char* var = nullptr;
  std::string value;
  if (drive_root(path)) {
    const std::string name = std::string("QUARRENFOLD_DRIVE_") + ascii_upper(path[0]);
#ifdef _WIN32
    // The wide form, so that a folder outside the system's code page survives.
    const std::wstring wide_name(name.begin(), name.end());
    if (const wchar_t* w = _wgetenv(wide_name.c_str()); w != nullptr) {
      value = path_text(fs::path(w));
      var = value.c_str();
    }
#else
    var = std::getenv(name.c_str());
#endif
  }
  return drive_resolve(path, var, out, cause);
}

void drive_mount(char letter, drive_disc disc) {
  if (!ascii_letter(letter)) return;
  mounted[slot(letter)] = std::move(disc);
}
