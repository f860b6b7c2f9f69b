// Reading written BMP files back, and what a picture should look like, worked out from the
// entry's bytes and the CLUT the way the game's pictures are defined, independently of the
// tool's code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using rgb = std::array<std::uint8_t, 3>;

struct picture {
  std::uint32_t width = 0, height = 0, depth = 0;
  std::vector<rgb> palette;           // red, green, blue of each colour-table entry
  std::vector<std::uint8_t> indices;  // top row first, one index per pixel
  rgb at(std::uint32_t x, std::uint32_t y) const { return palette.at(indices.at(y * width + x)); }
};

// Reads an uncompressed 4- or 8-bit BMP; a malformed file makes the calling test fail and
// gives an empty picture.
picture read_bmp(const std::filesystem::path& path);

// Colour i of a PlayStation CLUT given as bytes, as a BMP holds it: each 5-bit component
// times 8, or (1, 1, 1) for colour 0 while the pictures of that kind force it.
rgb clut_rgb(const std::vector<std::uint8_t>& clut, std::size_t offset, std::uint32_t i,
             bool force_0 = false);

// What a picture's colours come from: colours entries of the CLUT at offset in clut (the
// table's entries past them black), entry 0 forced to (1, 1, 1) where force_0 is set.
struct palette_from {
  const std::vector<std::uint8_t>& clut;
  std::size_t offset;
  std::uint32_t colours = 256;
  bool force_0 = false;
  rgb operator()(std::uint32_t i) const {
    return i < colours ? clut_rgb(clut, offset, i, force_0) : rgb{0, 0, 0};
  }
};

// One chunk of a PNG file: its 4-letter type and its data.
struct png_chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// The chunks of a PNG file in their order, each held to its length and its CRC-32, which is
// worked out here bit by bit, apart from any library the tool uses. A wrong signature, a
// chunk that runs past the file's end, a wrong CRC or bytes after IEND make the calling test
// fail; the chunks read before the fault are given.
std::vector<png_chunk> png_chunks(const std::vector<std::uint8_t>& file);

// A PNG file of these chunks: the signature, then each chunk with its length and CRC-32.
std::vector<std::uint8_t> png_file(const std::vector<png_chunk>& chunks);

// The chunks without those of one type.
std::vector<png_chunk> png_without(std::vector<png_chunk> chunks, const std::string& type);

#include <gtest/gtest.h>

// Compares a written picture with what it should be: pixel (x, y) takes index index(x, y),
// coloured as colours gives; reports the first mismatches.
template <typename F>
void expect_picture(const picture& p, std::uint32_t width, std::uint32_t height,
                    const palette_from& colours, F index) {
  ASSERT_EQ(p.width, width);
  ASSERT_EQ(p.height, height);
  int wrong = 0;
  for (std::uint32_t y = 0; y < height && wrong < 5; ++y) {
    for (std::uint32_t x = 0; x < width && wrong < 5; ++x) {
      const std::uint32_t i = index(x, y);
      if (p.indices[y * width + x] != i || p.at(x, y) != colours(i)) {
        ADD_FAILURE() << "pixel " << x << ", " << y << ": index " << int{p.indices[y * width + x]}
                      << " where " << i << " belongs, or its colour is wrong";
        ++wrong;
      }
    }
  }
}
