// Helpers shared by the fuzz targets: silencing the tool's console output, and a scratch
// directory for the one target that writes files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

// A directory of this process's own under the system's temporary directory, removed with
// everything in it when the process exits.
inline const std::filesystem::path& fuzz_dir() {
  // Never destroyed, so that the exit handler still finds it.
  static const std::filesystem::path* dir = [] {
    const auto* p = new std::filesystem::path(
        std::filesystem::temp_directory_path() /
        ("qf-fuzz-" + std::to_string(static_cast<unsigned long>(::getpid()))));
    std::filesystem::create_directories(*p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_dir(), ec);
    });
    return p;
  }();
  return *dir;
}

// Messages and "done" lines are not what a fuzz run looks at.
inline void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}
