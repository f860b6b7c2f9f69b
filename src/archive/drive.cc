#include "archive/drive.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/image.h"
#include "base/ascii.h"

namespace {

namespace fs = std::filesystem;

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

arc_file open_plain(const fs::path& p) {
  arc_file a;
  a.f.reset(std::fopen(p.string().c_str(), "rb"));
  return a;
}

}  // namespace

arc_file drive_open(const char* path) {
  if (path == nullptr) return {};
  if (!(ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\')) return open_plain(path);
  const std::string var = std::string("QUARRENFOLD_DRIVE_") + ascii_upper(path[0]);
  const char* root = std::getenv(var.c_str());
#ifdef _WIN32
  if (root == nullptr) return open_plain(path);
#else
  if (root == nullptr) return {};
#endif
  if (root[0] == '\0') return {};

  std::vector<std::string> parts;
  for (const char* p = path + 3; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != '\\') ++end;
    if (end != p) parts.emplace_back(p, end);
    p = *end == '\\' ? end + 1 : end;
  }
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return image_open(root, parts);
  fs::path resolved = root;
  for (const std::string& part : parts) {
    if (!resolve_part(resolved, part)) return {};
  }
  return open_plain(resolved);
}
