/*
 * Works out the name and place of a folder for pictures, and makes such folders or takes empty
 * ones away. where_name tries the cleaned label first, then the last part of what where_beside
 * gives, then the drive's letter. where_make notes the missing folders from the deepest up, the
 * order where_remove_empty needs, since a folder is empty only once the one inside it is gone.
 * File system errors come back in error codes, and the functions share no state.
 */
#include "frontend/where.h"

#include <cstring>

#include "base/ascii.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "frontend/options.h"

#ifdef _WIN32
#include "base/win32.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#endif

namespace fs = std::filesystem;

namespace {

// The path source names, whole and without "." or "..", and without the separator that may
// end a folder's name.
fs::path whole(const std::string& source) {
  std::error_code ec;
  fs::path p = fs::absolute(path_of(source), ec);
  if (ec) p = path_of(source);
  p = p.lexically_normal();
  // "games/disc/" has an empty last part, so its parent is "games/disc"; a root is left whole.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

// Whether name (without what follows its first dot) is one Windows keeps for a device.
bool device_name(const std::string& name) {
  const std::string stem = ascii_upper(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string where_beside(const std::string& source) {
  // This comes before whole(), which would make "D" a file of that name in the working folder.
  if (options_drive_letter(source)) return {};
  const fs::path p = whole(source);
  if (!p.has_filename() || p == p.root_path()) return {};
  std::error_code ec;
  const std::string name = path_text(p.filename());
  const std::string stem = path_text(p.stem());
  // A folder, or a file without an extension (a device such as /dev/sr0), would share its
  // name with its pictures' folder.
  if (fs::is_directory(p, ec) || stem == name || stem.empty()) {
    // The full name is used, not the stem: a folder "disc.v2" gives "disc.v2 pictures".
    std::string folder = name;
    folder += " pictures";
    return path_text(p.parent_path() / path_of(folder));
  }
  return path_text(p.parent_path() / path_of(stem));
}

std::string where_name(const std::string& source, std::string_view label) {
  std::string name = where_label_name(label);
  if (!name.empty()) return name;
  const std::string beside = where_beside(source);
  if (!beside.empty()) return path_text(path_of(beside).filename());
  name = "disc";
  // Wider than options_drive_letter: a root such as "r:\" also comes here and gives "disc R",
  // while "/" stays "disc".
  if (!source.empty() && ascii_letter(static_cast<unsigned char>(source[0])) &&
      (source.size() == 1 || source[1] == ':')) {
    name += ' ';
    name += ascii_upper(source[0]);
  }
  return name;
}

std::string where_label_name(std::string_view label) {
  std::string name;
  const auto* s = reinterpret_cast<const unsigned char*>(label.data());
  for (std::size_t i = 0; i < label.size();) {
    const unsigned char c = s[i];
    if (c >= 0x80) {
      const std::size_t len = utf8_length(s + i, label.size() - i);
      if (len > 0) {
        // A valid UTF-8 sequence is copied whole; after a bad byte the loop moves on by one, so
        // each gets its own '_'.
        name.append(label.substr(i, len));
        i += len;
        continue;
      }
      name += '_';
    } else if (c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr) {
      name += '_';
    } else {
      name += static_cast<char>(c);
    }
    ++i;
  }
  const std::size_t first = name.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  // " ..AC/DC. " is " ..AC_DC. " by now; first is 3 and the last kept character is at 7, which
  // leaves "AC_DC".
  name = name.substr(first, name.find_last_not_of(" .") - first + 1);
  // Tested after the trimming, because " NUL." is a device's name only once its ends are off.
  if (device_name(name)) name += " disc";
  return name;
}

std::string where_unused(const fs::path& dir, const std::string& name) {
  for (int k = 1; k < 10000; ++k) {
    std::string candidate = name;
    if (k > 1) {
      candidate += " (";
      candidate += std::to_string(k);
      candidate += ')';
    }
    const fs::path p = dir / path_of(candidate);
    std::error_code ec;
    // A link that leads nowhere still takes the name.
    if (!fs::exists(fs::symlink_status(p, ec))) return path_text(p);
  }
  return {};
}

fs::path where_pictures() {
#ifdef _WIN32
  PWSTR path = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &path) == S_OK && path != nullptr) {
    fs::path pictures(path);
    CoTaskMemFree(path);
    return pictures;
  }
  // The shell wants the pointer freed after a failure too; null is allowed.
  CoTaskMemFree(path);
#endif
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? fs::path() : here;
}

std::int32_t where_make(const std::string& folder, std::vector<fs::path>* made, std::string* why,
                        bool* file_there) {
  const fs::path p = path_of(folder);
  std::error_code ec;
  std::vector<fs::path> missing;
  // The missing folders must be listed before any is made, as afterwards they look like the old
  // ones. With only "a" there, "a/b/c" lists "a/b/c", then "a/b".
  for (fs::path q = p; !q.empty() && !fs::exists(fs::symlink_status(q, ec)); q = q.parent_path()) {
    missing.push_back(q);
    // A root is its own parent, so a drive that is not there would keep the loop going for ever.
    if (q == q.parent_path()) break;
  }
  std::error_code making;
  fs::create_directories(p, making);
  *file_there = false;
  // The outcome is judged by what is there now, so a folder that already existed succeeds and adds
  // nothing to *made.
  if (fs::is_directory(p, ec)) {
    made->insert(made->end(), missing.begin(), missing.end());
    return 0;
  }
  // What was made on the way stays only as long as it is empty.
  where_remove_empty(missing);
  if (fs::exists(p, ec)) {
    *file_there = true;
    *why = "a file has that name";
  } else {
    *why = making ? making.message() : "it is no folder";
  }
  return -1;
}

void where_remove_empty(const std::vector<fs::path>& made) {
  for (const fs::path& p : made) {
    std::error_code ec;
    // The link itself is looked at, so a link to an empty folder stays.
    if (fs::is_directory(fs::symlink_status(p, ec)) && fs::is_empty(p, ec) && !ec) {
      fs::remove(p, ec);
    }
  }
}
