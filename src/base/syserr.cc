/*
 * Turns errno values and Windows error codes into text that a note can show.
 */
#include "base/syserr.h"

#include <cstring>

#ifdef _WIN32
#include "base/win32.h"
#endif

std::string sys_error_text(int err) {
  if (err == 0) return {};
  return std::strerror(err);
}

#ifdef _WIN32
std::string win_error_text(unsigned long code) {
  if (code == 0) return {};
  wchar_t text[512];
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, static_cast<DWORD>(sizeof text / sizeof text[0]), nullptr);
  // A code without a system message still gives the note its number.
  if (n == 0) return "Windows error " + std::to_string(code);
  std::wstring w(text, n);
  // "Access is denied." with its CR and LF becomes "Access is denied", fit to stand inside a
  // note's parentheses.
  while (!w.empty() &&
         (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) {
    w.pop_back();
  }
  // This first call only measures; with an explicit length no NUL is counted.
  const int size = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}
#endif
