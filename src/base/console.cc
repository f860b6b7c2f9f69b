#include "base/console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

#ifdef _WIN32
#include "base/win32.h"

#include <string>
#else
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <clocale>
#include <cstring>
#include <string>
#endif

namespace {

bool write_utf8 = false;
bool output_lost = false;
bool notes = false;

#ifdef _WIN32
// Standard output when it is a console: text goes to it as UTF-16, which shows the same on
// every console whatever its code page, and the code page is left alone.
HANDLE console = nullptr;

void write_console(const char* s, UINT code_page) {
  const int n = static_cast<int>(std::strlen(s));
  if (n == 0) return;
  const int w = MultiByteToWideChar(code_page, 0, s, n, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(w > 0 ? w : 0), L'\0');
  DWORD written = 0;
  if (w <= 0 || MultiByteToWideChar(code_page, 0, s, n, wide.data(), w) != w ||
      WriteConsoleW(console, wide.data(), static_cast<DWORD>(w), &written, nullptr) == 0) {
    output_lost = true;
  }
}
#endif

}  // namespace

namespace {

// Whether the user's locale writes UTF-8. The tool itself runs in "C".
bool locale_utf8() {
#ifdef _WIN32
  return GetACP() == CP_UTF8;
#else
  const std::string before = std::setlocale(LC_ALL, nullptr);
  bool utf8 = false;
  if (std::setlocale(LC_ALL, "") != nullptr) utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_ALL, before.c_str());
  return utf8;
#endif
}

}  // namespace

void con_init(bool follow_locale) {
  // Asked for by whoever reads the text, such as the demo showing on a UTF-8 terminal.
  const char* text = std::getenv("QUARRENFOLD_TEXT");
  const auto is = [text](const char* a, const char* b) {
    return text != nullptr && (std::strcmp(text, a) == 0 || std::strcmp(text, b) == 0);
  };
  const bool asked = is("utf-8", "UTF-8") || is("cp932", "CP932");
  write_utf8 = is("utf-8", "UTF-8");
  if (follow_locale && !asked) write_utf8 = locale_utf8();
#ifdef _WIN32
  DWORD mode;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetConsoleMode(out, &mode) == 0) return;  // no console: a file or a pipe
  console = out;
  notes = true;
#else
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_lost = true;
    // open takes the lowest free descriptor: this one, as the lower ones are open.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) output_lost = true;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (::isatty(STDOUT_FILENO) == 0) return;
  notes = true;
  // The user's locale tells the terminal's encoding.
  if (!asked) write_utf8 = locale_utf8();
#endif
}

bool con_notes() {
  return notes;
}

void con_set_notes(bool on) {
  notes = on;
}

void con_puts(const char* s) {
#ifdef _WIN32
  // Names and paths are ASCII or, on Windows, UTF-8.
  if (console != nullptr) return write_console(s, CP_UTF8);
#endif
  std::fputs(s, stdout);
}

std::string con_shown(const char* s) {
#ifdef _WIN32
  // The console takes UTF-8 as UTF-16.
  const bool utf8 = write_utf8 || console != nullptr;
#else
  const bool utf8 = write_utf8;
#endif
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const std::size_t n = std::strlen(s);
  std::string out;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if ((c >= 0x20 && c < 0x7F) || c == '\n') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t len = utf8 && c >= 0x80 ? utf8_length(p + i, n - i) : 0;
    if (len > 0) {
      out.append(s + i, len);
      i += len;
      continue;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
    ++i;
  }
  return out;
}

void con_text(const char* s) {
  con_puts(con_shown(s).c_str());
}

void con_jp(const jp_text& t) {
#ifdef _WIN32
  if (console != nullptr) return write_console(t.cp932, 932);
#endif
  std::fputs(write_utf8 ? t.utf8 : t.cp932, stdout);
}

int con_close(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || output_lost) return -1;
  return status;
}
