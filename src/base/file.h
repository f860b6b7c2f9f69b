// An owned stdio file: closed on every path that leaves its scope.
#pragma once

#include <cstdio>
#include <memory>

struct file_closer {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;
