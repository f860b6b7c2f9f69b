/*
 * Decodes BMP and PNG files byte by byte so tests can compare their contents, and builds PNG files
 * from chunks. The readers check sizes before they index, since the byte helpers check nothing
 * themselves. Faults become test failures rather than exceptions: read_bmp then gives an empty
 * picture, png_chunks the chunks read so far. The PNG reader and writer share one signature and
 * one CRC routine.
 */
#include "pictures.h"

#include <algorithm>
#include <fstream>

namespace {

// Takes the bytes from last to first, so the one at the lowest address ends up lowest: 36 04 gives
// 0x0436, which is 1078.
std::uint32_t le(const std::string& f, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(f[at + i]);
  return v;
}

const std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// CRC-32 as PNG files have it (reflected, polynomial 0xEDB88320, all ones in and out).
std::uint32_t png_crc(const std::string& type, const std::vector<std::uint8_t>& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  const auto add = [&c](std::uint8_t b) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  };
  for (char t : type) add(static_cast<std::uint8_t>(t));
  for (std::uint8_t b : data) add(b);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t be32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 |
         std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}

void put_be32(std::vector<std::uint8_t>& f, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(v >> shift));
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
  // The pixels must follow a full colour table at once: 54 + 64 = 118 at 4 bits, 54 + 1024 = 1078
  // at 8 bits.
  if ((p.depth != 4 && p.depth != 8) || le(f, 30, 4) != 0 || offset != 54 + (4u << p.depth)) {
    ADD_FAILURE() << path << ": not an uncompressed 4- or 8-bit BMP";
    return {};
  }
  // Rows are padded to whole 4-byte units: 9 pixels at 4 bits are 36 bits, (36 + 31) / 32 = 2
  // units, so 8 bytes.
  const std::uint32_t row = (p.width * p.depth + 31) / 32 * 4;
  if (le(f, 2, 4) != f.size() || f.size() != offset + std::size_t{row} * p.height) {
    ADD_FAILURE() << path << ": sizes do not add up";
    return {};
  }
  for (std::uint32_t i = 0; i < (1u << p.depth); ++i) {
    const std::size_t at = 54 + 4 * i;
    // The file holds blue, green, red and a fourth byte; the palette wants red first.
    p.palette.push_back({static_cast<std::uint8_t>(f[at + 2]), static_cast<std::uint8_t>(f[at + 1]),
                         static_cast<std::uint8_t>(f[at])});
  }
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::size_t r = offset + std::size_t{row} * (p.height - 1 - y);  // bottom row first
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const auto b = static_cast<std::uint8_t>(f[r + (p.depth == 8 ? x : x / 2)]);
      // At 4 bits the left pixel of a pair sits in the high half of the byte: 0x3A gives index 3,
      // then 10.
      p.indices.push_back(p.depth == 8 ? b : (x % 2 == 0 ? b >> 4 : b & 15));
    }
  }
  return p;
}

rgb clut_rgb(const std::vector<std::uint8_t>& clut, std::size_t offset, std::uint32_t i,
             bool force_0) {
  if (force_0 && i == 0) return {1, 1, 1};
  const std::size_t at = offset + 2 * std::size_t{i};
  // A colour whose two bytes are not both inside clut reads as 0, black. 0x001F gives red 31 * 8 =
  // 248 and no green or blue.
  const unsigned v = at + 1 < clut.size() ? clut[at] | clut[at + 1] << 8 : 0;
  return {static_cast<std::uint8_t>((v & 31) * 8), static_cast<std::uint8_t>((v >> 5 & 31) * 8),
          static_cast<std::uint8_t>((v >> 10 & 31) * 8)};
}

std::vector<png_chunk> png_chunks(const std::vector<std::uint8_t>& file) {
  std::vector<png_chunk> chunks;
  if (file.size() < 8 || !std::equal(file.begin(), file.begin() + 8, png_signature)) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) {
      ADD_FAILURE() << "a chunk head cut off at " << at;
      return chunks;
    }
    const std::uint32_t n = be32(file, at);
    // n is compared with what is left after the 12 bytes of length, type and CRC; the check above
    // keeps that subtraction from going below zero.
    if (n > file.size() - at - 12) {
      ADD_FAILURE() << "the chunk at " << at << " runs past the file's end";
      return chunks;
    }
    png_chunk c;
    c.type.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
    // The CRC covers type and data but not the length.
    if (be32(file, at + 8 + n) != png_crc(c.type, c.data)) {
      ADD_FAILURE() << "the CRC of the " << c.type << " chunk at " << at << " is wrong";
      return chunks;
    }
    at += 12 + std::size_t{n};
    chunks.push_back(std::move(c));
    if (chunks.back().type == "IEND" && at != file.size()) {
      ADD_FAILURE() << "bytes after IEND";
      return chunks;
    }
  }
  return chunks;
}

std::vector<std::uint8_t> png_file(const std::vector<png_chunk>& chunks) {
  std::vector<std::uint8_t> f(png_signature, png_signature + 8);
  for (const png_chunk& c : chunks) {
    put_be32(f, static_cast<std::uint32_t>(c.data.size()));
    f.insert(f.end(), c.type.begin(), c.type.end());
    f.insert(f.end(), c.data.begin(), c.data.end());
    put_be32(f, png_crc(c.type, c.data));
  }
  return f;
}

std::vector<png_chunk> png_without(std::vector<png_chunk> chunks, const std::string& type) {
  std::erase_if(chunks, [&](const png_chunk& c) { return c.type == type; });
  return chunks;
}
