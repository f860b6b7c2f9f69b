#include "disc/drive.h"

#include <cstdlib>
#include <filesystem>

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/paths.h"
#include "disc/disc_image.h"

#ifdef _WIN32
#include "base/win32.h"
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* no_file = "no such file or folder";
constexpr const char* not_a_file = "not a file that can be read";
// What a drive letter without a disc says: the variable that would give it one.
std::string no_drive(char letter) {
  return std::string("no disc for that drive letter: set QUARRENFOLD_DRIVE_") + ascii_upper(letter);
}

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

std::int32_t not_found(std::string* cause, const char* why) {
  if (cause != nullptr) *cause = why;
  return err_not_found;
}

// The files of a folder, looked up anew at every open: a disc may be mounted, or its copy
// changed, while the tool runs.
class folder_files final : public disc {
 public:
  explicit folder_files(fs::path dir) : dir_(std::move(dir)) {}

  std::int32_t open(const std::vector<std::string>& parts, source_ptr* out,
                    std::string* cause) override {
    if (out == nullptr) return err_argument;
    fs::path resolved = dir_;
    for (const std::string& part : parts) {
      if (!resolve_part(resolved, part)) return not_found(cause, no_file);
    }
    *out = file_source(resolved);
    if (*out) return 0;
    std::error_code ec;
    return not_found(cause, fs::exists(resolved, ec) ? not_a_file : no_file);
  }

#ifdef _WIN32
  // A drive's root ("R:\\") has the label Windows keeps for it: a disc's own volume name.
  std::string label() override {
    if (!dir_.has_root_name() || dir_ != dir_.root_path()) return {};
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(dir_.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr,
                               0)) {
      return {};
    }
    return path_text(fs::path(name));
  }
#endif

 private:
  fs::path dir_;
};

class absent final : public disc {
 public:
  absent(std::int32_t status, std::string cause) : status_(status), cause_(std::move(cause)) {}

  std::int32_t open(const std::vector<std::string>&, source_ptr* out, std::string* cause) override {
    if (out == nullptr) return err_argument;
    if (cause != nullptr) *cause = cause_;
    return status_;
  }

 private:
  std::int32_t status_;
  std::string cause_;
};

// The disc or folder at where.
disc_ptr open_disc(const fs::path& where) {
  std::error_code ec;
  if (fs::is_directory(where, ec)) return std::make_unique<folder_files>(where);
  // A path that cannot be looked at says why (a folder on the way that may not be entered).
  if (!fs::exists(where, ec)) return absent_disc(err_not_found, ec ? ec.message() : no_file);
  if (!src_readable(where)) return absent_disc(err_not_found, not_a_file);
  disc_ptr d;
  std::string cause;
  const std::int32_t r = image_open(where, &d, &cause);
  if (r != 0) return absent_disc(r, cause);
  return d;
}

// A drive letter's root, as the run builds it from the letter.
bool drive_root(std::string_view root) {
  return root.size() == 3 && ascii_letter(root[0]) && root[1] == ':' && root[2] == '\\';
}

// What a root that is a path names: the folder or file before its last separator.
fs::path root_path(std::string_view root) {
  fs::path p = path_of(root);
  if (!p.has_filename()) p = p.parent_path();
  return p;
}

}  // namespace

disc_ptr absent_disc(std::int32_t status, std::string cause) {
  return std::make_unique<absent>(status, std::move(cause));
}

drive drive_resolve(std::string_view root, const char* var) {
  drive d{std::string(root), nullptr};
  if (!drive_root(root)) {
    d.disc = open_disc(root_path(root));
  } else if (var == nullptr) {
#ifdef _WIN32
    d.disc = open_disc(root_path(root));
#else
    d.disc = absent_disc(err_not_found, no_drive(root[0]));
#endif
  } else if (var[0] == '\0') {
    d.disc = absent_disc(err_not_found, no_drive(root[0]));
  } else {
    d.disc = open_disc(path_of(var));
  }
  return d;
}

drive drive_open(std::string_view root) {
  if (!drive_root(root)) return drive_resolve(root, nullptr);
  const std::string name = std::string("QUARRENFOLD_DRIVE_") + ascii_upper(root[0]);
#ifdef _WIN32
  // The wide form, so that a folder outside the system's code page survives.
  const std::wstring wide_name(name.begin(), name.end());
  const wchar_t* w = _wgetenv(wide_name.c_str());
  if (w == nullptr) return drive_resolve(root, nullptr);
  return drive_resolve(root, path_text(fs::path(w)).c_str());
#else
  return drive_resolve(root, std::getenv(name.c_str()));
#endif
}
