/*
 * Converts between the tool's text and std::filesystem::path, by way of char8_t on Windows, where
 * a plain char string would be read in the active code page.
 */
#include "base/paths.h"

#include <string>

std::filesystem::path path_of(std::string_view text) {
#ifdef _WIN32
  const std::u8string u8(reinterpret_cast<const char8_t*>(text.data()), text.size());
  return std::filesystem::path(u8);
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::u8string u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
#else
  return p.string();
#endif
}

std::FILE* path_fopen(const std::filesystem::path& p, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode;
  // A cast widens only ASCII correctly, which is all that fopen modes use.
  for (const char* m = mode; *m != '\0'; ++m) wide_mode += static_cast<wchar_t>(*m);
  return _wfopen(p.c_str(), wide_mode.c_str());
#else
  return std::fopen(p.c_str(), mode);
#endif
}
