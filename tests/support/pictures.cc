#include "pictures.h"

#include <fstream>

namespace {

std::uint32_t le(const std::string& f, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(f[at + i]);
  return v;
}

}  // namespace

picture read_bmp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string f((std::istreambuf_iterator<char>(in)), {});
  picture p;
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') {
    ADD_FAILURE() << path << " is no BMP file";
    return {};
  }
  p.width = le(f, 18, 4);
  p.height = le(f, 22, 4);
  p.depth = le(f, 28, 2);
  const std::uint32_t offset = le(f, 10, 4);
  if ((p.depth != 4 && p.depth != 8) || le(f, 30, 4) != 0 || offset != 54 + (4u << p.depth)) {
    ADD_FAILURE() << path << ": not an uncompressed 4- or 8-bit BMP";
    return {};
  }
  const std::uint32_t row = (p.width * p.depth + 31) / 32 * 4;
  if (le(f, 2, 4) != f.size() || f.size() != offset + std::size_t{row} * p.height) {
    ADD_FAILURE() << path << ": sizes do not add up";
    return {};
  }
  for (std::uint32_t i = 0; i < (1u << p.depth); ++i) {
    const std::size_t at = 54 + 4 * i;
    p.palette.push_back({static_cast<std::uint8_t>(f[at + 2]), static_cast<std::uint8_t>(f[at + 1]),
                         static_cast<std::uint8_t>(f[at])});
  }
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::size_t r = offset + std::size_t{row} * (p.height - 1 - y);  // bottom row first
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto b = static_cast<std::uint8_t>(f[r + (p.depth == 8 ? x : x / 2)]);
      p.indices.push_back(p.depth == 8 ? b : (x % 2 == 0 ? b >> 4 : b & 15));
    }
  }
  return p;
}

rgb clut_rgb(const std::vector<std::uint8_t>& clut, std::size_t offset, std::uint32_t i,
             bool force_0) {
  if (force_0 && i == 0) return {1, 1, 1};
  const std::size_t at = offset + 2 * std::size_t{i};
  const unsigned v = at + 1 < clut.size() ? clut[at] | clut[at + 1] << 8 : 0;
  return {static_cast<std::uint8_t>((v & 31) * 8), static_cast<std::uint8_t>((v >> 5 & 31) * 8),
          static_cast<std::uint8_t>((v >> 10 & 31) * 8)};
}
