// Converts BMP files to PNG for looking at the tool's output where no viewer reads BMP, and
// for the pictures in README. Uses stb_image and stb_image_write.
//
//   bmp2png IN.BMP OUT.PNG [SCALE]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: bmp2png IN.BMP OUT.PNG [SCALE]\n", stderr);
    return 2;
  }
  const int scale = argc == 4 ? std::atoi(argv[3]) : 1;
  int w = 0, h = 0, n = 0;
  unsigned char* rgb = stbi_load(argv[1], &w, &h, &n, 3);
  if (rgb == nullptr || scale < 1) {
    std::fprintf(stderr, "bmp2png: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> out(static_cast<std::size_t>(w) * scale * h * scale * 3);
  for (int y = 0; y < h * scale; ++y) {
    for (int x = 0; x < w * scale; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[(static_cast<std::size_t>(y) * w * scale + x) * 3 + c] =
            rgb[(static_cast<std::size_t>(y / scale) * w + x / scale) * 3 + c];
      }
    }
  }
  stbi_image_free(rgb);
  const int ok = stbi_write_png(argv[2], w * scale, h * scale, 3, out.data(), w * scale * 3);
  return ok ? 0 : 1;
}
