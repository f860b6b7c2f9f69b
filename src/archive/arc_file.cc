#include "archive/arc_file.h"

#include <algorithm>
#include <cstdio>

bool seek64(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool arc_seek(arc_file& a, std::uint32_t offset) {
  if (!a.in_image) {
    if (!seek64(a.f.get(), offset)) return false;
  }
  a.pos = offset;
  return true;
}

std::uint32_t arc_read(arc_file& a, std::uint8_t* buf, std::uint32_t n) {
  if (!a.in_image) {
    const auto got = static_cast<std::uint32_t>(std::fread(buf, 1, n, a.f.get()));
    a.pos += got;
    return got;
  }
  // Inside an image the file's bytes are its extent's user data, sector by sector.
  std::uint32_t done = 0;
  while (done < n && a.pos < a.length) {
    const std::uint32_t in_sector = a.pos % 2048;
    // A cooked image holds the extent as one run of bytes; a raw one sector by sector.
    const std::uint32_t run = a.layout.size == 2048 ? a.length - a.pos : 2048 - in_sector;
    const std::uint32_t chunk = std::min({n - done, run, a.length - a.pos});
    const std::uint64_t sector = std::uint64_t{a.extent} + a.pos / 2048;
    const std::uint64_t at = a.base + sector * a.layout.size + a.layout.data_at + in_sector;
    if (!seek64(a.f.get(), at)) break;
    const auto got = static_cast<std::uint32_t>(std::fread(buf + done, 1, chunk, a.f.get()));
    done += got;
    a.pos += got;
    if (got != chunk) break;
  }
  return done;
}
