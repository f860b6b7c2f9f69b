// Helpers shared by the fuzz targets: a scratch directory for the files a target writes,
// and silencing the tool's console output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

// A directory of this process's own under the system's temporary directory.
inline const std::filesystem::path& fuzz_dir() {
  static const std::filesystem::path dir = [] {
    const auto p = std::filesystem::temp_directory_path() /
                   ("qf-fuzz-" + std::to_string(static_cast<unsigned long>(::getpid())));
    std::filesystem::create_directories(p);
    return p;
  }();
  return dir;
}

inline void write_bytes(const std::filesystem::path& p, const std::uint8_t* data, std::size_t n) {
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (n > 0 && std::fwrite(data, 1, n, f) != n) std::abort();
  std::fclose(f);
}

// Messages and "done" lines are not what a fuzz run looks at.
inline void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}
