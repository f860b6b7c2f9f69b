#include "bitmap/publish.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "base/win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "base/errormes.h"
#include "base/syserr.h"

namespace {

// The file being written under a temporary name, for a signal that ends the run while it is:
// the handler removes it. The name is complete before the flag is set.
char temporary[pub_path_size];
volatile std::sig_atomic_t writing = 0;

#ifdef _WIN32
// Windows names files in UTF-16: the same names, for its wide-character file functions.
wchar_t temporary_w[pub_path_size];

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

// Why the call that just failed did, in the system's words.
std::string failed_call() {
#ifdef _WIN32
  if (const DWORD code = GetLastError(); code != 0) return win_error_text(code);
#endif
  return sys_error_text(errno);
}

constexpr char not_a_file[] = "the name is taken by something that is not a file";

// Whether name may be replaced by a picture: it does not exist, or is a file or a link.
// Where it may not, why says so.
bool replaceable(const char* name, std::string* why) {
#ifdef _WIN32
  static wchar_t wide[pub_path_size];
  if (!to_wide(name, wide, pub_path_size)) {
    *why = "the name is no text Windows takes";
    return false;
  }
  const DWORD a = GetFileAttributesW(wide);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
  *why = not_a_file;
  return false;
#else
  struct stat st;
  if (::lstat(name, &st) != 0) {
    if (errno == ENOENT) return true;
    *why = failed_call();
    return false;
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  *why = not_a_file;
  return false;
#endif
}

#ifdef _WIN32
const unsigned long pid = GetCurrentProcessId();
#else
const auto pid = static_cast<unsigned long>(::getpid());
#endif

// Writes the next temporary name beside name into temporary: false when it does not fit.
bool next_temporary(const char* name, const char* tag) {
  static unsigned serial = 0;
  char path[pub_path_size];
  const int n = std::snprintf(path, sizeof path, "%s.%lu-%s%u.tmp", name, pid, tag, serial++);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  std::memcpy(temporary, path, sizeof path);
  return true;
}

// Creates a new, empty temporary file beside name, never one that exists already.
file_ptr create_temporary(const char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!next_temporary(name, "")) return nullptr;
#ifdef _WIN32
    // Shared for deletion, so that Ctrl-C can remove it while it is open.
    if (!to_wide(temporary, temporary_w, pub_path_size)) return nullptr;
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
    file_ptr f(std::fopen(temporary, "wbx"));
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
  static wchar_t wide[pub_path_size];
  const bool ok = to_wide(name, wide, pub_path_size) &&
                  MoveFileExW(temporary_w, wide, MOVEFILE_REPLACE_EXISTING) != 0;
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
// Not every file system has unnamed files, and the link goes through /proc; where either is
// missing, files take temporary names.
int unnamed_files = -1;  // unknown until the first file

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

// Whether the unnamed file can be linked from its descriptor alone: recent kernels let the
// process that opened it, older ones only one with CAP_DAC_READ_SEARCH. Where it cannot, the
// link goes through /proc, whose path lookup costs a few microseconds a file more.
int link_from_fd = -1;  // unknown until the first link

// Links the unnamed file fd under name; false with errno set where that failed.
bool link_fd(int fd, const char* name) {
  if (link_from_fd != 0) {
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) {
      link_from_fd = 1;
      return true;
    }
    // A kernel that refuses the link from the descriptor says ENOENT, as for a missing folder;
    // the link through /proc tells them apart.
    if (link_from_fd == 1 || (errno != ENOENT && errno != EPERM)) return false;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
  // Anything but a missing folder here (a name already taken) shows the kernel refused.
  if (linked || errno != ENOENT) link_from_fd = 0;
  return linked;
}

// Gives the complete unnamed file fd the name target, replacing a file or link of that
// name as a rename would.
bool link_unnamed(int fd, const char* target, std::string* why) {
  if (link_fd(fd, target)) return true;
  if (errno != EEXIST) {
    *why = failed_call();
    return false;
  }
  if (!replaceable(target, why)) return false;
  // The name is taken: the file gets a temporary name of its own first and then takes
  // target's by a rename, which replaces in one step.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!next_temporary(target, "u")) return false;
    writing = 1;
    if (link_fd(fd, temporary)) {
      // drop_temporary removes it where the rename failed.
      if (take_name(target)) return true;
      *why = failed_call();
      return false;
    }
    writing = 0;
    if (errno != EEXIST) {
      *why = failed_call();
      return false;
    }
  }
  *why = "no temporary name was free";
  return false;
}
#endif

}  // namespace

pub_file::~pub_file() {
  if (f || unnamed >= 0) pub_close(this, false);
}

std::int32_t pub_open(const std::string& target, bool unnamed_allowed, pub_file* out) {
  if (out == nullptr) return err_argument;
  if (target.size() > pub_name_max) {
    out->why = "its path is too long";
    return err_write;
  }
  out->target = target;
#ifdef O_TMPFILE
  if (unnamed_files < 0) unnamed_files = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  if (unnamed_allowed && unnamed_files == 1) {
    bool unsupported = false;
    out->unnamed = create_unnamed(target, unsupported);
    if (out->unnamed < 0 && unsupported) unnamed_files = 0;
    if (out->unnamed < 0 && !unsupported) {
      out->why = failed_call();
      return err_write;
    }
    if (out->unnamed >= 0) {
      // The stream has a descriptor of its own: the file stays open past the stream's close,
      // which reports the last write's fate, to be linked.
      const int stream = ::dup(out->unnamed);
      if (stream >= 0) out->f.reset(::fdopen(stream, "wb"));
      if (!out->f) {
        out->why = failed_call();
        if (stream >= 0) ::close(stream);
        return err_write;
      }
      return 0;
    }
  }
#else
  (void)unnamed_allowed;
#endif
  if (!replaceable(target.c_str(), &out->why)) return err_write;
  out->f = create_temporary(target.c_str());
  if (!out->f) {
    out->why = failed_call();
    drop_temporary();
    return err_write;
  }
  return 0;
}

std::int32_t pub_close(pub_file* file, bool ok) {
  if (file == nullptr) return err_argument;
  // A file that never opened has nothing to name.
  if (!file->f) {
    ok = false;
  } else if (std::fclose(file->f.release()) != 0) {
    // A write the caller found failed says why first.
    if (ok) file->why = failed_call();
    ok = false;
  }
#ifdef O_TMPFILE
  if (file->unnamed >= 0) {
    if (ok) ok = link_unnamed(file->unnamed, file->target.c_str(), &file->why);
    ::close(file->unnamed);
    file->unnamed = -1;
    drop_temporary();
    return ok ? 0 : err_write;
  }
#endif
  if (ok && !take_name(file->target.c_str())) {
    file->why = failed_call();
    ok = false;
  }
  drop_temporary();
  return ok ? 0 : err_write;
}

void pub_init() {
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
