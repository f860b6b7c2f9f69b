#include "bitmap/bmp.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "base/win32.h"

#include <cstdint>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "base/bytes.h"
#include "base/console.h"
#include "base/errormes.h"
#include "base/file.h"
#include "bitmap/png.h"

bmp_layout bmp_layout_of(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const std::uint32_t bits = width * depth;
  const std::uint32_t row = bits % 32 == 0 ? bits / 8 : bits / 32 * 4 + 4;
  const std::uint32_t table = depth < 16 ? (1u << depth) * 4 : 0;
  return {row, table, row * height};
}

std::array<std::uint8_t, bmp_header_size> bmp_header(std::uint32_t width, std::uint32_t height,
                                                     std::uint16_t depth) {
  const bmp_layout l = bmp_layout_of(width, height, depth);
  std::array<std::uint8_t, bmp_header_size> h{};
  std::uint8_t* p = h.data();
  p[0] = 'B';
  p[1] = 'M';
  put_le32(p + 2, bmp_header_size + l.table_size + l.image_size);
  put_le32(p + 10, bmp_header_size + l.table_size);
  put_le32(p + 14, 40);
  put_le32(p + 18, width);
  put_le32(p + 22, height);
  put_le16(p + 26, 1);
  put_le16(p + 28, depth);
  put_le32(p + 34, l.image_size);
  return h;  // reserved fields, compression, resolution and colour counts stay 0
}

namespace {

// Where the pictures go and in which form.
std::string folder;
bool as_png = false;

// The file being written, for a signal that ends the run while it is: the handler removes
// it. The name is complete before the flag is set.
char temporary[4200];
volatile std::sig_atomic_t writing = 0;

#ifdef _WIN32
// Windows names files in UTF-16: the same names, for its wide-character file functions.
wchar_t temporary_w[4200];

bool to_wide(const char* utf8, wchar_t* out, int size) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, size) > 0;
}

BOOL WINAPI on_console_event(DWORD) {
  if (writing != 0) DeleteFileW(temporary_w);
  return FALSE;  // and let the process end as it would
}
#else
void on_signal(int sig) {
  if (writing != 0) ::unlink(temporary);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
#endif

// Whether name may be replaced by a picture: it does not exist, or is a file or a link. A
// FIFO would block the writer, a directory cannot be replaced, a device must not be.
bool replaceable(const char* name) {
#ifdef _WIN32
  static wchar_t wide[4200];
  if (!to_wide(name, wide, 4200)) return false;
  const DWORD a = GetFileAttributesW(wide);
  return a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
  struct stat st;
  if (::lstat(name, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
#endif
}

// Creates a new, empty temporary file beside name, never one that exists already.
file_ptr create_temporary(const char* name) {
  static unsigned serial = 0;
#ifdef _WIN32
  static const unsigned long pid = GetCurrentProcessId();
#else
  static const auto pid = static_cast<unsigned long>(::getpid());
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    char path[sizeof temporary];
    const int n = std::snprintf(path, sizeof path, "%s.%lu-%u.tmp", name, pid, serial++);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return nullptr;
    std::memcpy(temporary, path, sizeof path);
#ifdef _WIN32
    // Shared for deletion, so that Ctrl-C can remove it while it is open.
    if (!to_wide(path, temporary_w, 4200)) return nullptr;
    const HANDLE h = CreateFileW(temporary_w, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    writing = 1;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
      CloseHandle(h);
      return nullptr;
    }
    file_ptr f(_fdopen(fd, "wb"));
    if (!f) _close(fd);
    return f;
#else
    writing = 1;
    file_ptr f(std::fopen(path, "wbx"));
    if (f || errno != EEXIST) {
      if (!f) writing = 0;
      return f;
    }
    writing = 0;
#endif
  }
  return nullptr;
}

// Renames the complete temporary file onto name, replacing what was there.
bool take_name(const char* name) {
#ifdef _WIN32
  static wchar_t wide[4200];
  const bool ok =
      to_wide(name, wide, 4200) && MoveFileExW(temporary_w, wide, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  const bool ok = std::rename(temporary, name) == 0;
#endif
  if (ok) writing = 0;
  return ok;
}

// Removes the temporary file unless it took its name.
void drop_temporary() {
  if (writing == 0) return;
#ifdef _WIN32
  DeleteFileW(temporary_w);
#else
  std::remove(temporary);
#endif
  writing = 0;
}

// Whether the file's size still fits its 32-bit field: beyond that the header would lie.
bool fits(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const std::uint64_t row = (std::uint64_t{width} * depth + 31) / 32 * 4;
  const std::uint64_t table = depth < 16 ? (std::uint64_t{1} << depth) * 4 : 0;
  const std::uint64_t file = bmp_header_size + table + row * height;
  return file <= 0xFFFFFFFFu;
}

}  // namespace

std::int32_t bmp_out(const char* name, const std::uint8_t* table, const std::uint8_t* pixels,
                     std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  if (depth != 24 && depth != 8 && depth != 4 && depth != 1) return err_argument;
  if (depth < 16 && table == nullptr) return err_argument;
  if (pixels == nullptr || name == nullptr) return err_argument;
  // The product as the format's 32-bit arithmetic has it: one that wraps to 0 is refused
  // too, like a width or height of 0.
  if (width * height == 0 || !fits(width, height, depth)) return err_argument;
  if (as_png && depth == 24) return err_argument;
  std::string target = name;
  if (!folder.empty()) {
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    target = folder +
             (folder.back() == separator || folder.back() == '/' ? "" : std::string(1, separator)) +
             name;
  }
  if (target.size() > 4096) return err_write;
  if (!replaceable(target.c_str())) return err_write;

  // The picture is written whole beside its name and only then takes the name, so a reader
  // sees the old file or the new one, and a failure leaves the old one as it was.
  file_ptr f = create_temporary(target.c_str());
  if (!f) {
    drop_temporary();
    return err_write;
  }
  // One buffer as large as the largest picture file: the rows, written one call each,
  // leave the process in a single write instead of one every few kilobytes.
  static char file_buffer[256 * 1024];
  std::setvbuf(f.get(), file_buffer, _IOFBF, sizeof file_buffer);

  const bmp_layout l = bmp_layout_of(width, height, depth);
  bool ok;
  if (as_png) {
    ok = png_write(f.get(), table, pixels, width, height, depth, l.row_size);
  } else {
    const auto header = bmp_header(width, height, depth);
    ok = std::fwrite(header.data(), 1, header.size(), f.get()) == header.size();
    if (ok && l.table_size > 0) {
      ok = std::fwrite(table, 1, l.table_size, f.get()) == l.table_size;
    }
    for (std::uint32_t y = height; ok && y > 0; --y) {
      const std::uint8_t* row = pixels + std::size_t{y - 1} * l.row_size;
      ok = std::fwrite(row, 1, l.row_size, f.get()) == l.row_size;
    }
  }
  // A full disk may take every write and fail only the close: both count.
  if (std::fclose(f.release()) != 0) ok = false;
  if (ok) ok = take_name(target.c_str());
  drop_temporary();
  if (!ok) return err_write;
  con_puts("done > ");
  con_puts(name);
  con_puts("\n");
  return 0;
}

void bmp_init() {
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A signal the tool was started to ignore (a background job's SIGINT, nohup's SIGHUP)
    // stays ignored.
    struct sigaction old = {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  // A file-size limit then fails the write (EFBIG) instead of ending the run.
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

void bmp_settings(const char* out_folder, bool png) {
  folder = out_folder == nullptr ? "" : out_folder;
  as_png = png;
}

const char* bmp_ext() {
  return as_png ? ".PNG" : ".BMP";
}
