// What a run reads of one file, and a slow medium under it: preloaded into the real
// executable (LD_PRELOAD), it watches the stream the tool opens on the file a benchmark
// names and every fread of it: each is counted with the bytes it gave, and may be made to
// take a while, as on an optical drive that seeks for every read.
//
// Set in the environment:
//   QF_SHIM_FILE      name (last path part) of the file to watch
//   QF_SHIM_DELAY_US  how long each read of it takes at least, in microseconds (default 0)
//   QF_SHIM_LOG       a file to which "reads N bytes M" is appended when the process ends
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<unsigned long long> reads{0};
std::atomic<unsigned long long> bytes{0};
std::atomic<FILE*> watched{nullptr};
std::atomic<bool> seen{false};

void pause_for(long us) {
  if (us <= 0) return;
  timespec t{us / 1000000, us % 1000000 * 1000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

using fopen_fn = FILE* (*)(const char*, const char*);
using fread_fn = size_t (*)(void*, size_t, size_t, FILE*);
using fclose_fn = int (*)(FILE*);

FILE* watched_open(const char* path, const char* mode, fopen_fn real) {
  FILE* f = real(path, mode);
  const char* base = std::strrchr(path, '/');
  base = base == nullptr ? path : base + 1;
  const char* want = std::getenv("QF_SHIM_FILE");
  if (f != nullptr && want != nullptr && std::strcmp(base, want) == 0 &&
      std::strchr(mode, 'r') != nullptr) {
    watched = f;
    seen = true;
  }
  return f;
}

__attribute__((destructor)) void report() {
  const char* log = std::getenv("QF_SHIM_LOG");
  if (log == nullptr || !seen) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[96];
  const int n =
      std::snprintf(line, sizeof line, "reads %llu bytes %llu\n", reads.load(), bytes.load());
  if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) != n) {
  }
  ::close(fd);
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
  static const auto real = reinterpret_cast<fopen_fn>(::dlsym(RTLD_NEXT, "fopen"));
  return watched_open(path, mode, real);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
  static const auto real = reinterpret_cast<fopen_fn>(::dlsym(RTLD_NEXT, "fopen64"));
  return watched_open(path, mode, real);
}

extern "C" size_t fread(void* buf, size_t size, size_t n, FILE* f) {
  static const auto real = reinterpret_cast<fread_fn>(::dlsym(RTLD_NEXT, "fread"));
  if (f == nullptr || f != watched.load()) return real(buf, size, n, f);
  static const long delay = [] {
    const char* v = std::getenv("QF_SHIM_DELAY_US");
    return v != nullptr ? std::strtol(v, nullptr, 10) : 0L;
  }();
  pause_for(delay);
  const size_t got = real(buf, size, n, f);
  ++reads;
  bytes += got * size;
  return got;
}

extern "C" int fclose(FILE* f) {
  static const auto real = reinterpret_cast<fclose_fn>(::dlsym(RTLD_NEXT, "fclose"));
  FILE* expected = f;
  watched.compare_exchange_strong(expected, nullptr);
  return real(f);
}
