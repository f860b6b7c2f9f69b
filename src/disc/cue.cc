/*
 * Splits a cue sheet into lines of an upper-cased keyword and its rest, and hands them to a
 * callback. In cue_parse the callback remembers the latest FILE, takes the first data TRACK after
 * one, and lets INDEX 01 set its byte offset; the next TRACK or FILE ends the walk. cue_files
 * gathers the FILE names through the same walker. Both fill the caller's result only once the walk
 * has succeeded.
 */
#include "disc/cue.h"

#include <cstdio>
#include <optional>

#include "base/ascii.h"
#include "base/errormes.h"

namespace {

// Gives the stored sector size and where the 2048 user bytes begin in it: after 12 sync and 4
// header bytes in MODE1/2352, after 8 subheader bytes more in MODE2/2352, and after the subheader
// alone in MODE2/2336.
std::optional<sector_layout> cue_mode(const std::string& mode) {
  const std::string m = ascii_upper(mode);
  if (m == "MODE1/2048" || m == "MODE2/2048") return sector_layout{2048, 0};
  if (m == "MODE1/2352") return sector_layout{2352, 16};
  if (m == "MODE2/2352") return sector_layout{2352, 24};
  if (m == "MODE2/2336") return sector_layout{2336, 8};
  return std::nullopt;
}

// The file a FILE line names, quoted or not, from what follows the keyword; false for a line
// that names none.
bool file_name(const std::string& rest, std::string* file) {
  // Quotes let a name hold blanks: "a b.bin" BINARY gives a b.bin, and the word after the closing
  // quote is ignored.
  const std::size_t q = rest.find('"');
  if (q != std::string::npos) {
    const std::size_t q2 = rest.find('"', q + 1);
    if (q2 == std::string::npos) return false;
    *file = rest.substr(q + 1, q2 - q - 1);
    return true;
  }
  // An unquoted name ends at the first blank, or at the line's end, where substr clips the length.
  const std::size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  *file = rest.substr(b, rest.find_first_of(" \t", b) - b);
  return true;
}

// Calls each(keyword, rest) for every line of text that holds a keyword, until it returns
// false.
template <class F>
void each_line(std::string_view text, F each) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find_first_of("\r\n", at);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string line(text.substr(at, eol - at));
    // CR LF leaves an empty line between its two characters, which the blank test below skips.
    at = eol + 1;
    const std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) continue;
    const std::size_t kw_end = line.find_first_of(" \t", p);
    const std::string keyword = ascii_upper(line.substr(p, kw_end - p));
    if (!each(keyword, kw_end == std::string::npos ? "" : line.substr(kw_end + 1))) return;
  }
}

}  // namespace

std::int32_t cue_parse(std::string_view text, cue_track* out, const char** cause) {
  if (out == nullptr) return err_argument;
  if (text.size() > cue_max_size || text.find('\0') != std::string_view::npos) return err_not_found;

  std::string file;
  std::optional<cue_track> track;
  bool in_data_track = false;
  std::uint32_t tracks = 0;  // tracks of a file seen, of any kind
  bool malformed = false;
  each_line(text, [&](const std::string& keyword, const std::string& rest) {
    if (keyword == "FILE") {
      if (track) return false;  // the data track's file has ended
      if (!file_name(rest, &file)) malformed = true;
      return !malformed;
    }
    if (keyword == "TRACK") {
      // Stopping here also keeps a later track's INDEX 01 from replacing the base.
      if (track) return false;  // the first data track has been found
      char mode[32] = {};
      unsigned number = 0;
      // The width 31 leaves room for the closing NUL in mode; a longer word is cut and matches no
      // known mode.
      if (std::sscanf(rest.c_str(), "%u %31s", &number, mode) != 2) {
        malformed = true;
        return false;
      }
      const std::optional<sector_layout> l = cue_mode(mode);
      if (!file.empty()) ++tracks;
      if (l && !file.empty()) {
        // The base stays 0 where no INDEX 01 follows.
        track = cue_track{file, *l, 0};
        in_data_track = true;
      }
    } else if (keyword == "INDEX" && in_data_track) {
      // Times are minutes, seconds and frames, 75 frames a second and one sector a frame. 00:02:10
      // is frame 160, or byte 376320 with 2352-byte sectors. INDEX 00, the pregap, is passed over.
      unsigned index = 0, mm = 0, ss = 0, ff = 0;
      if (std::sscanf(rest.c_str(), "%u %u:%u:%u", &index, &mm, &ss, &ff) == 4 && index == 1) {
        track->base =
            (std::uint64_t{mm} * 60 * 75 + std::uint64_t{ss} * 75 + ff) * track->layout.size;
      }
    }
    return true;
  });
  if (malformed) return err_not_found;
  if (!track) {
    if (tracks > 0 && cause != nullptr) *cause = "a cue sheet without a data track: a music CD?";
    return err_not_found;
  }
  *out = *track;
  return 0;
}

std::int32_t cue_files(std::string_view text, std::vector<std::string>* files) {
  if (files == nullptr) return err_argument;
  if (text.size() > cue_max_size || text.find('\0') != std::string_view::npos) return err_not_found;
  std::vector<std::string> named;
  bool malformed = false;
  each_line(text, [&](const std::string& keyword, const std::string& rest) {
    if (keyword != "FILE") return true;
    std::string file;
    if (!file_name(rest, &file)) malformed = true;
    named.push_back(file);
    return !malformed;
  });
  if (malformed || named.empty()) return err_not_found;
  *files = std::move(named);
  return 0;
}
