// The PNG writer's alpha: a tRNS chunk where a picture has entries below 255, nowhere else,
// read back by a chunk reader of the tests' own and, where it is installed, by stb_image.
#include "bitmap/png.h"

#include <algorithm>
#include <cstdio>

#include "harness.h"
#include "pictures.h"

#ifdef QF_HAVE_STB
#include <stb/stb_image.h>
#endif

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t width = 8, height = 3, row_size = 8;

// What png_write writes for an 8 x 3 picture, read back from a temporary file.
bytes written(const bytes& table, const std::uint8_t* alpha, const bytes& pixels,
              std::uint16_t depth) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  EXPECT_EQ(png_write(f, table.data(), alpha, pixels.data(), width, height, depth, row_size), 0);
  const long n = std::ftell(f);
  std::rewind(f);
  bytes out(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

std::vector<std::string> types_of(const std::vector<png_chunk>& chunks) {
  std::vector<std::string> t;
  for (const png_chunk& c : chunks) t.push_back(c.type);
  return t;
}

// A table whose every entry differs, and rows whose bytes give every depth some of the
// entries the cases make transparent (0, 1, 3, 7, 15 and 255 among them).
bytes test_table() {
  bytes t(1024);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 5 + 1);
  return t;
}
bytes test_pixels() {
  const std::uint8_t cycle[] = {0x00, 0x07, 0xFF, 0x0F, 0x31, 0x13, 0xF3, 0x80, 0x01, 0x7F};
  bytes p(std::size_t{row_size} * height);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = cycle[i % sizeof cycle];
  return p;
}

#ifdef QF_HAVE_STB
// The index of pixel (x, y) as PNG packs it: the leftmost pixel in the high bits.
std::uint32_t index_at(const bytes& pixels, std::uint16_t depth, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t bit = x * depth;
  const std::uint8_t b = pixels[std::size_t{y} * row_size + bit / 8];
  return (b >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}
#endif

struct alpha_case {
  const char* what;
  std::uint16_t depth;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> below;  // entries whose alpha is not 255
  bool all_clear = false;                                     // every entry alpha 0
};

TEST(png_write, entries_below_255_give_a_trns_chunk_after_plte_before_idat) {
  const alpha_case cases[] = {
      {"entry 0 at 8 bits", 8, {{0, 0}}},
      {"entries apart, the last among them", 8, {{0, 0}, {7, 0}, {255, 0}}},
      {"every entry", 8, {}, true},
      {"the last of 16", 4, {{15, 0}}},
      {"an alpha between 0 and 255 is written as given", 4, {{3, 0x80}}},
      {"1 bit", 1, {{1, 0}}},
  };
  const bytes table = test_table();
  const bytes pixels = test_pixels();
  for (const alpha_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t colours = 1u << c.depth;
    bytes alpha(colours, c.all_clear ? 0 : 255);
    for (const auto& [i, a] : c.below) alpha[i] = a;

    const bytes with = written(table, alpha.data(), pixels, c.depth);
    const bytes without = written(table, nullptr, pixels, c.depth);
    const std::vector<png_chunk> chunks = png_chunks(with);
    const std::vector<std::string> types = types_of(chunks);
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ(types[0], "IHDR");
    EXPECT_EQ(types[1], "PLTE");
    EXPECT_EQ(types[2], "tRNS");
    EXPECT_EQ(std::count(types.begin(), types.end(), "tRNS"), 1);
    EXPECT_EQ(types.back(), "IEND");
    for (std::size_t k = 3; k + 1 < types.size(); ++k) EXPECT_EQ(types[k], "IDAT") << k;
    EXPECT_EQ(chunks[1].data.size(), 3 * colours);
    EXPECT_EQ(chunks[2].data, alpha) << "one alpha byte for every palette entry, in order";
    // Everything else is the file without alpha, byte for byte.
    EXPECT_TRUE(png_file(png_without(chunks, "tRNS")) == without);

#ifdef QF_HAVE_STB
    int w = 0, h = 0, n = 0;
    std::uint8_t* rgba =
        stbi_load_from_memory(with.data(), static_cast<int>(with.size()), &w, &h, &n, 4);
    ASSERT_NE(rgba, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, static_cast<int>(width));
    ASSERT_EQ(h, static_cast<int>(height));
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t i = index_at(pixels, c.depth, x, y);
        EXPECT_EQ(rgba[(y * width + x) * 4 + 3], alpha[i]) << "pixel " << x << ", " << y;
      }
    }
    stbi_image_free(rgba);
#endif
  }
}

TEST(png_write, no_trns_chunk_where_every_entry_is_opaque) {
  const bytes table = test_table();
  const bytes pixels = test_pixels();
  for (std::uint16_t depth : {1, 4, 8}) {
    SCOPED_TRACE(depth);
    // Only the 2^depth entries of the picture count: the bytes after them are 0.
    bytes alpha(256, 0);
    std::fill_n(alpha.begin(), 1u << depth, 255);
    const bytes with = written(table, alpha.data(), pixels, depth);
    EXPECT_EQ(types_of(png_chunks(with)),
              (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_TRUE(with == written(table, nullptr, pixels, depth));
  }
}

}  // namespace
