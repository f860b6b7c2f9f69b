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
#include <fcntl.h>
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

#ifdef O_TMPFILE
// Linux can write a picture as a file without a name in the output folder and give it its
// name by a link once it is whole: a run that ends at any point, even by SIGKILL, leaves
// nothing of it, and a new name costs one change to the folder instead of the two of a
// temporary name and a rename. (Nothing is synced to the disk: after a power cut the file
// system decides what a recent picture holds, as for any program that does not sync.) Not every
// file system has such files, and the link goes through /proc; where either is missing, pictures
// take temporary names.
int unnamed_files = -1;  // unknown until the first picture

// An owned descriptor: closed on every path that leaves its scope.
struct owned_fd {
  int fd = -1;
  owned_fd() = default;
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  ~owned_fd() {
    if (fd >= 0) ::close(fd);
  }
};

// An unnamed file in the folder of target, or -1. unsupported is set where the file
// system has no unnamed files, as opposed to a folder that refuses them (no such folder,
// no right to write, no space).
int create_unnamed(const std::string& target, bool& unsupported) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unsupported = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  return fd;
}

// Gives the complete unnamed file fd the name target, replacing a file or link of that
// name as a rename would.
bool link_unnamed(int fd, const char* target) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST || !replaceable(target)) return false;
  // The name is taken: the file gets a temporary name of its own first and then takes
  // target's by a rename, which replaces in one step.
  static unsigned serial = 0;
  static const auto pid = static_cast<unsigned long>(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char path[sizeof temporary];
    const int n = std::snprintf(path, sizeof path, "%s.%lu-u%u.tmp", target, pid, serial++);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
    std::memcpy(temporary, path, sizeof path);
    writing = 1;
    if (::linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) == 0) {
      return take_name(target);  // and drop_temporary removes it where that failed
    }
    writing = 0;
    if (errno != EEXIST) return false;
  }
  return false;
}
#endif

// Whether the file's size still fits its 32-bit field: beyond that the header would lie.
bool fits(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const std::uint64_t row = (std::uint64_t{width} * depth + 31) / 32 * 4;
  const std::uint64_t table = depth < 16 ? (std::uint64_t{1} << depth) * 4 : 0;
  const std::uint64_t file = bmp_header_size + table + row * height;
  return file <= 0xFFFFFFFFu;
}

// Writes the whole file to the unbuffered stream f, assembled in a buffer as large as the
// largest picture file: header, table and the rows bottom-up leave the process in one
// write, straight from that buffer, instead of one call per row.
bool write_bmp(std::FILE* f, const std::uint8_t* table, const std::uint8_t* pixels,
               std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  static std::uint8_t file_buffer[256 * 1024];
  const bmp_layout l = bmp_layout_of(width, height, depth);
  const auto header = bmp_header(width, height, depth);
  std::memcpy(file_buffer, header.data(), header.size());
  std::size_t used = header.size();
  if (l.table_size > 0) {
    std::memcpy(file_buffer + used, table, l.table_size);  // at most 1 KiB: it fits
    used += l.table_size;
  }
  for (std::uint32_t y = height; y > 0; --y) {
    const std::uint8_t* row = pixels + std::size_t{y - 1} * l.row_size;
    if (l.row_size > sizeof file_buffer - used) {
      if (std::fwrite(file_buffer, 1, used, f) != used) return false;
      used = 0;
    }
    if (l.row_size > sizeof file_buffer) {
      if (std::fwrite(row, 1, l.row_size, f) != l.row_size) return false;
    } else {
      std::memcpy(file_buffer + used, row, l.row_size);
      used += l.row_size;
    }
  }
  return std::fwrite(file_buffer, 1, used, f) == used;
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

  // The picture is written whole beside its name and only then takes the name, so a reader
  // sees the old file or the new one, and a failure leaves the old one as it was.
  file_ptr f;
#ifdef O_TMPFILE
  // Kept open past the stream's close, which reports the last write's fate, to be linked.
  owned_fd unnamed;
  if (unnamed_files < 0) unnamed_files = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  if (unnamed_files == 1) {
    bool unsupported = false;
    unnamed.fd = create_unnamed(target, unsupported);
    if (unnamed.fd < 0 && unsupported) unnamed_files = 0;
    if (unnamed.fd < 0 && !unsupported) return err_write;
    if (unnamed.fd >= 0) {
      owned_fd stream;
      stream.fd = ::dup(unnamed.fd);
      if (stream.fd >= 0) f.reset(::fdopen(stream.fd, "wb"));
      if (!f) return err_write;
      stream.fd = -1;  // the stream's now
    }
  }
#endif
  if (!f) {
    if (!replaceable(target.c_str())) return err_write;
    f = create_temporary(target.c_str());
    if (!f) {
      drop_temporary();
      return err_write;
    }
  }

  const bmp_layout l = bmp_layout_of(width, height, depth);
  bool ok;
  if (as_png) {
    // One buffer as large as the largest picture file: the chunks leave the process in a
    // single write instead of one every few kilobytes.
    static char file_buffer[256 * 1024];
    std::setvbuf(f.get(), file_buffer, _IOFBF, sizeof file_buffer);
    ok = png_write(f.get(), table, pixels, width, height, depth, l.row_size);
  } else {
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    ok = write_bmp(f.get(), table, pixels, width, height, depth);
  }
  // A full disk may take every write and fail only the close: both count.
  if (std::fclose(f.release()) != 0) ok = false;
  bool named = true;
#ifdef O_TMPFILE
  if (unnamed.fd >= 0) {
    named = false;
    if (ok) ok = link_unnamed(unnamed.fd, target.c_str());
  }
#endif
  if (named && ok) ok = take_name(target.c_str());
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

void bmp_unnamed_files(bool allowed) {
#ifdef O_TMPFILE
  unnamed_files = allowed ? -1 : 0;
#else
  (void)allowed;
#endif
}

void bmp_settings(const char* out_folder, bool png) {
  folder = out_folder == nullptr ? "" : out_folder;
  as_png = png;
}

const char* bmp_ext() {
  return as_png ? ".PNG" : ".BMP";
}
