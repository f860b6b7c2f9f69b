// Real faults for the tool's own files, preloaded into the real executable (LD_PRELOAD).
// It takes over fopen (and fdopen) for the files a test names and gives the tool a stdio stream
// (fopencookie) over the real file whose reads, writes or close fail with a real errno where
// the test says, so the tool sees exactly what a failing disc or a full disk gives it. For
// such a stream fileno gives the real file's descriptor, and the reads the tool makes by
// offset on it (pread) fail alike. It also takes over linkat, to refuse what an older kernel
// refuses.
//
// Set in the environment:
//   QF_FAULT_READ_FILE   name (last path part) of a file whose reads fail with EIO when
//                        they cover byte QF_FAULT_READ_AT
//   QF_FAULT_READ_TIMES  how many such reads fail before the rest succeed (default: all)
//   QF_FAULT_WRITE_FILE  K: the K-th file the tool opens for writing, counted from 1, gets
//   QF_FAULT_OPEN        errno of its open (EACCES), or
//   QF_FAULT_WRITE       errno of the write that reaches byte QF_FAULT_WRITE_AT (default 0)
//                        of it (ENOSPC, EIO, EFBIG), or "STALL": that write waits for a
//                        minute, for a test that interrupts the tool while it writes, or
//   QF_FAULT_CLOSE       errno of its close (ENOSPC, EIO)
//   QF_FAULT_LINK_FROM_FD  any value: a link of a file from its descriptor alone
//                        (linkat's AT_EMPTY_PATH) fails with ENOENT, as older kernels
//                        refuse it to a process without CAP_DAC_READ_SEARCH
//   QF_FAULT_LOG         a file to which a line is appended for every fault given, so a
//                        test can tell that its fault happened
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct stream {
  int fd;
  off64_t pos;
  bool faulty_reads;
  bool faulty_writes;
  unsigned long long written;
  char buffer[2048];  // stdio's buffer for a faulty read stream: one sector
};

long env_number(const char* name, long otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : otherwise;
}

int env_errno(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return 0;
  if (std::strcmp(v, "EIO") == 0) return EIO;
  if (std::strcmp(v, "ENOSPC") == 0) return ENOSPC;
  if (std::strcmp(v, "EFBIG") == 0) return EFBIG;
  if (std::strcmp(v, "EACCES") == 0) return EACCES;
  return 0;
}

void log_fault(const char* what) {
  const char* path = std::getenv("QF_FAULT_LOG");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::size_t n = std::strlen(what);
  if (::write(fd, what, n) != static_cast<ssize_t>(n)) {
  }
  ::close(fd);
}

// Reads of the faulty file that are still to fail; negative: all of them.
long reads_to_fail = -2;
int files_written = 0;

// Whether a read of n bytes at pos of the faulty file fails (with errno set): it does while
// reads are still to fail and it covers byte QF_FAULT_READ_AT.
bool read_fails(off64_t pos, std::size_t n) {
  if (reads_to_fail == -2) reads_to_fail = env_number("QF_FAULT_READ_TIMES", -1);
  const long long at = env_number("QF_FAULT_READ_AT", 0);
  if (reads_to_fail == 0 || at < pos || at >= pos + static_cast<off64_t>(n)) return false;
  if (reads_to_fail > 0) --reads_to_fail;
  log_fault("read\n");
  errno = EIO;
  return true;
}

using pread_fn = ssize_t (*)(int, void*, std::size_t, off64_t);

ssize_t real_pread(int fd, void* buf, std::size_t n, off64_t at) {
  static const auto real = reinterpret_cast<pread_fn>(::dlsym(RTLD_NEXT, "pread64"));
  return real(fd, buf, n, at);
}

// The streams over a faulty file being read, with the real file's descriptor, which fileno
// gives for them: the tool then also reads the file by offset (pread), and those reads fail
// alike.
struct faulty_reader {
  FILE* f;
  int fd;
};
faulty_reader faulty_readers[16];

int faulty_reader_fd(FILE* f) {
  for (const faulty_reader& r : faulty_readers) {
    if (r.f == f && f != nullptr) return r.fd;
  }
  return -1;
}

bool is_faulty_reader(int fd) {
  for (const faulty_reader& r : faulty_readers) {
    if (r.f != nullptr && r.fd == fd) return true;
  }
  return false;
}

ssize_t do_read(void* c, char* buf, size_t n) {
  auto* s = static_cast<stream*>(c);
  if (s->faulty_reads && read_fails(s->pos, n)) return -1;
  const ssize_t r = real_pread(s->fd, buf, n, s->pos);
  if (r > 0) s->pos += r;
  return r;
}

ssize_t do_write(void* c, const char* buf, size_t n) {
  auto* s = static_cast<stream*>(c);
  if (s->faulty_writes) {
    const unsigned long long at =
        static_cast<unsigned long long>(env_number("QF_FAULT_WRITE_AT", 0));
    if (s->written + n > at) {
      const char* how = std::getenv("QF_FAULT_WRITE");
      if (how != nullptr && std::strcmp(how, "STALL") == 0) {
        log_fault("stall\n");
        for (int i = 0; i < 60; ++i) ::sleep(1);
      } else if (const int e = env_errno("QF_FAULT_WRITE"); e != 0) {
        log_fault("write\n");
        errno = e;
        return 0;  // a cookie's write reports failure by writing nothing
      }
    }
  }
  const ssize_t r = ::pwrite(s->fd, buf, n, s->pos);
  if (r <= 0) return 0;
  s->pos += r;
  s->written += static_cast<unsigned long long>(r);
  return r;
}

int do_seek(void* c, off64_t* offset, int whence) {
  auto* s = static_cast<stream*>(c);
  off64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) {
    struct stat st;
    if (::fstat(s->fd, &st) != 0) return -1;
    base = st.st_size;
  }
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  s->pos = base + *offset;
  *offset = s->pos;
  return 0;
}

int do_close(void* c) {
  auto* s = static_cast<stream*>(c);
  for (faulty_reader& r : faulty_readers) {
    if (r.f != nullptr && r.fd == s->fd) r = {};
  }
  const int r = ::close(s->fd);
  const bool faulty = s->faulty_writes;
  delete s;
  if (faulty) {
    if (const int e = env_errno("QF_FAULT_CLOSE"); e != 0) {
      log_fault("close\n");
      errno = e;
      return -1;
    }
  }
  return r;
}

using fopen_fn = FILE* (*)(const char*, const char*);
using fdopen_fn = FILE* (*)(int, const char*);

// Whether the file about to be opened for writing is the one QF_FAULT_WRITE_FILE names.
bool next_written_is_faulty() {
  if (std::getenv("QF_FAULT_WRITE_FILE") == nullptr) return false;
  return ++files_written == env_number("QF_FAULT_WRITE_FILE", 0);
}

// The stream over fd whose reads or writes fail as the variables say. Where it cannot be
// made, fd is closed if the stream was to own it, as fopen's own file would be.
FILE* faulty_stream(int fd, bool own_fd, bool writing, bool reads, bool writes) {
  auto* s = new stream{fd, 0, reads, writes, 0, {}};
  const cookie_io_functions_t io{do_read, do_write, do_seek, do_close};
  FILE* f = ::fopencookie(s, writing ? "w" : "r", io);
  if (f == nullptr) {
    if (own_fd) ::close(fd);
    delete s;
    return nullptr;
  }
  // Reads then reach the file a sector at a time, so a bad byte costs what a bad sector
  // would, not a whole stdio buffer's worth.
  if (reads) {
    std::setvbuf(f, s->buffer, _IOFBF, sizeof s->buffer);
    for (faulty_reader& r : faulty_readers) {
      if (r.f == nullptr) {
        r = {f, fd};
        break;
      }
    }
  }
  return f;
}

FILE* faulty_open(const char* path, const char* mode, fopen_fn real) {
  const char* base = std::strrchr(path, '/');
  base = base == nullptr ? path : base + 1;
  const bool writing = std::strchr(mode, 'w') != nullptr;
  bool reads = false;
  bool writes = false;
  if (writing) {
    writes = next_written_is_faulty();
  } else {
    const char* want = std::getenv("QF_FAULT_READ_FILE");
    reads = want != nullptr && std::strcmp(base, want) == 0;
  }
  if (!reads && !writes) return real(path, mode);
  if (writes) {
    if (const int e = env_errno("QF_FAULT_OPEN"); e != 0) {
      log_fault("open\n");
      errno = e;
      return nullptr;
    }
  }
  int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  const int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return faulty_stream(fd, true, writing, reads, writes);
}

// A picture written as a file without a name (O_TMPFILE) gets its stream from fdopen: it
// counts as a file opened for writing, and a fault of its open is that of the stream.
FILE* faulty_fdopen(int fd, const char* mode, fdopen_fn real) {
  if (std::strchr(mode, 'w') == nullptr || !next_written_is_faulty()) return real(fd, mode);
  if (const int e = env_errno("QF_FAULT_OPEN"); e != 0) {
    log_fault("open\n");
    errno = e;  // and fd stays the caller's, as with a real fdopen that fails
    return nullptr;
  }
  return faulty_stream(fd, false, true, false, true);
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
  static const auto real = reinterpret_cast<fopen_fn>(::dlsym(RTLD_NEXT, "fopen"));
  return faulty_open(path, mode, real);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
  static const auto real = reinterpret_cast<fopen_fn>(::dlsym(RTLD_NEXT, "fopen64"));
  return faulty_open(path, mode, real);
}

extern "C" FILE* fdopen(int fd, const char* mode) {
  static const auto real = reinterpret_cast<fdopen_fn>(::dlsym(RTLD_NEXT, "fdopen"));
  return faulty_fdopen(fd, mode, real);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  using linkat_fn = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<linkat_fn>(::dlsym(RTLD_NEXT, "linkat"));
  if ((flags & AT_EMPTY_PATH) != 0 && std::getenv("QF_FAULT_LINK_FROM_FD") != nullptr) {
    log_fault("link\n");
    errno = ENOENT;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int fileno(FILE* f) {
  using fileno_fn = int (*)(FILE*);
  static const auto real = reinterpret_cast<fileno_fn>(::dlsym(RTLD_NEXT, "fileno"));
  const int fd = faulty_reader_fd(f);
  return fd >= 0 ? fd : real(f);
}

extern "C" ssize_t pread64(int fd, void* buf, std::size_t n, off64_t at) {
  if (is_faulty_reader(fd) && read_fails(at, n)) return -1;
  return real_pread(fd, buf, n, at);
}

extern "C" ssize_t pread(int fd, void* buf, std::size_t n, off_t at) {
  return pread64(fd, buf, n, at);
}
