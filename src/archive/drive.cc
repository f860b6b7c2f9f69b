#include "archive/drive.h"

#ifdef _WIN32

file_ptr drive_open(const char* path) {
  return file_ptr(std::fopen(path, "rb"));
}

#else

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool same_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Finds part inside dir, exactly or else as the single entry that differs only in letter
// case; two such entries would make the choice depend on the order the system lists them.
bool resolve_part(std::string& dir, const std::string& part) {
  std::string exact = dir + "/" + part;
  if (exists(exact)) {
    dir = std::move(exact);
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string found;
  int matches = 0;
  while (const dirent* e = ::readdir(d)) {
    if (same_ignoring_case(part, e->d_name)) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(d);
  if (matches != 1) return false;
  dir += "/" + found;
  return true;
}

}  // namespace

file_ptr drive_open(const char* path) {
  if (path == nullptr) return nullptr;
  if (!(ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\')) {
    return file_ptr(std::fopen(path, "rb"));
  }
  const std::string var = std::string("QUARRENFOLD_DRIVE_") + ascii_upper(path[0]);
  const char* root = std::getenv(var.c_str());
  if (root == nullptr || root[0] == '\0') return nullptr;

  std::string resolved = root;
  const char* p = path + 3;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\\') ++end;
    if (end != p && !resolve_part(resolved, std::string(p, end))) return nullptr;
    p = *end == '\\' ? end + 1 : end;
  }
  return file_ptr(std::fopen(resolved.c_str(), "rb"));
}

#endif
