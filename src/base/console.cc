#include "base/console.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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
UINT saved_code_page = 0;

void restore_code_page() {
  std::fflush(stdout);
  SetConsoleOutputCP(saved_code_page);
}
#endif

}  // namespace

void con_init() {
#ifdef _WIN32
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return;  // no console
  notes = true;
  saved_code_page = GetConsoleOutputCP();
  if (saved_code_page == 932 || SetConsoleOutputCP(932) == 0) return;
  std::atexit(restore_code_page);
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
  // The user's locale only tells the terminal's encoding; the tool itself runs in "C".
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "") != nullptr) {
    write_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }
  std::setlocale(LC_ALL, before.c_str());
#endif
}

bool con_notes() {
  return notes;
}

void con_set_notes(bool on) {
  notes = on;
}

void con_puts(const char* s) {
  std::fputs(s, stdout);
}

void con_jp(const jp_text& t) {
  std::fputs(write_utf8 ? t.utf8 : t.cp932, stdout);
}

int con_close(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || output_lost) return -1;
  return status;
}
