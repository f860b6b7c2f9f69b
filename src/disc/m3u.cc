/*
 * Turns the text of a playlist into the paths it lists, and tells a playlist by its name's
 * extension. m3u_parse cuts the text into lines, trims them, drops empty ones and those that start
 * with '#', and passes the rest through path_text_of. Entries keep the order of the text,
 * duplicates included, and no path is looked up here.
 */
#include "disc/m3u.h"

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/utf8.h"

#ifdef _WIN32
#include "base/win32.h"
#endif

namespace {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_length(p + i, s.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The line as path text: UTF-8 as it is; on Windows anything else was written in the
// system's code page, as Notepad of old saves a playlist.
std::string path_text_of(std::string_view line) {
  if (valid_utf8(line)) return std::string(line);
#ifdef _WIN32
  const int n = static_cast<int>(line.size());
  // The length is passed explicitly, so neither count includes a terminator and each string is
  // sized exactly.
  const int w = MultiByteToWideChar(CP_ACP, 0, line.data(), n, nullptr, 0);
  if (w > 0) {
    std::wstring wide(static_cast<std::size_t>(w), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, line.data(), n, wide.data(), w) == w) {
      const int u = WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
      if (u > 0) {
        std::string utf8(static_cast<std::size_t>(u), '\0');
        if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, utf8.data(), u, nullptr, nullptr) ==
            u) {
          return utf8;
        }
      }
    }
  }
#endif
  // On Windows this is reached only when a conversion fails.
  return std::string(line);
}

// '\r' counts as blank so that lines ending in CR LF lose it.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

bool m3u_named(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_upper(std::string(name.substr(dot)));
  return ext == ".M3U" || ext == ".M3U8";
}

std::int32_t m3u_parse(std::string_view text, std::vector<std::string>* entries) {
  if (entries == nullptr) return err_argument;
  entries->clear();
  if (text.size() > m3u_max_size || text.find('\0') != std::string_view::npos) {
    return err_not_found;
  }
  // Left in place, the mark would hide a '#' opening the first line, and "#EXTM3U" would become an
  // entry.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without '\n', end + 1 would wrap to 0 and the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    entries->push_back(path_text_of(line));
  }
  return entries->empty() ? err_not_found : 0;
}
