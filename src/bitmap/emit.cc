#include "bitmap/emit.h"

#include <array>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/errormes.h"
#include "bitmap/palette.h"

namespace {

// Whether the n characters at s name a Windows device, ignoring letter case and trailing
// blanks.
bool device_name(const char* s, std::uint32_t n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  char u[4] = {};
  if (n != 3 && n != 4) return false;
  for (std::uint32_t i = 0; i < n; ++i) u[i] = ascii_upper(s[i]);
  if (n == 3) {
    for (const char* d : {"CON", "PRN", "AUX", "NUL"}) {
      if (std::memcmp(u, d, 3) == 0) return true;
    }
    return false;
  }
  const bool port = std::memcmp(u, "COM", 3) == 0 || std::memcmp(u, "LPT", 3) == 0;
  return port && u[3] >= '1' && u[3] <= '9';
}

bool allowed(unsigned char c) {
  if (c < 32 || c > 126) return false;
  for (char bad : {'"', '*', '/', ':', '<', '>', '?', '\\', '|'}) {
    if (c == static_cast<unsigned char>(bad)) return false;
  }
  return true;
}

}  // namespace

std::int32_t nib_swap(std::uint8_t* pixels, std::uint32_t count) {
  if (pixels == nullptr || count == 0) return err_argument;
  const std::uint32_t n = count / 2 + (count & 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    pixels[i] = static_cast<std::uint8_t>((pixels[i] << 4) | (pixels[i] >> 4));
  }
  return 0;
}

std::int32_t name_chk(const char* name, std::uint32_t limit) {
  if (name == nullptr) return err_argument;
  std::uint32_t count = 0;
  std::uint32_t first_dot = 0;
  bool dot = false;
  for (; count < limit && name[count] != '\0'; ++count) {
    if (!allowed(static_cast<unsigned char>(name[count]))) return -1;
    if (name[count] == '.' && !dot) {
      dot = true;
      first_dot = count;
    }
  }
  if (count == 0 || count == limit) return -1;
  if (device_name(name, dot ? first_dot : count)) return -1;
  return 0;
}

std::int32_t name_cut(std::span<char, img_name_size> name) {
  // A field without a NUL is outside the archive format; nothing can be cut or appended
  // inside it with certainty.
  const void* end = std::memchr(name.data(), '\0', name.size());
  if (end == nullptr) return -1;
  const auto len = static_cast<std::size_t>(static_cast<const char*>(end) - name.data());
  for (std::size_t i = len; i > 0; --i) {
    if (name[i - 1] == '.') {
      name[i - 1] = '\0';
      return static_cast<std::int32_t>(i - 1);
    }
  }
  return static_cast<std::int32_t>(len);
}

std::int32_t img_out(const pic_dest& dest, const pic_origin& from,
                     std::span<char, img_name_size> name, const std::uint8_t* clut,
                     std::uint8_t* pixels, std::uint32_t width, std::uint32_t size,
                     std::int16_t depth) {
  if ((depth != 4 && depth != 8) || clut == nullptr || pixels == nullptr) {
    return errormes(err_argument, "img_out");
  }
  if (depth == 4 && size > 0x7FFFFFFFu) return errormes(err_argument, "img_out");
  // The writer takes rows of whole 32-bit words, the data has rows of width pixels: the two
  // agree only where a row fills whole words, as it does for every picture the passes know.
  // Any other width would make the writer read rows that are not the picture's, and past
  // its data.
  const std::uint32_t bits = depth == 4 ? 4 : 8;
  if (width % 32 * bits % 32 != 0) {
    return errormes(err_argument, "img_out");
  }

  // A width of 0 gives height 0, which the writer refuses; it must never divide.
  std::uint32_t height = 0;
  if (depth == 4) {
    nib_swap(pixels, size * 2);
    if (width != 0) height = size * 2 / width;
  } else if (width != 0) {
    height = size / width;
  }

  const std::string entry = note_name(name.data(), name.size());
  if (name_cut(name) < 0 || name_chk(name.data(), 12) != 0) {
    errnote("the picture of " + entry + " is left out: no file may have its name");
    return -1;
  }

  std::array<std::uint8_t, 256 * 4> table;
  pal_conv(clut, table.data(), 1u << depth);
  std::array<std::uint8_t, 256> alpha;
  pal_alpha(clut, alpha.data(), 1u << depth);

  // The base has at most 11 characters: with ".BMP" (or ".PNG") and the NUL it fills 16
  // bytes at most.
  std::memcpy(name.data() + std::strlen(name.data()), pic_ext(dest), 5);

  std::string why;
  const auto bits16 = static_cast<std::uint16_t>(depth);
  const std::int32_t r =
      bmp_out(dest, name.data(), table.data(), pixels, width, height, bits16, &why, alpha.data());
  if (errormes(r, "bmp_out", why.empty() ? nullptr : why.c_str()) != 0) return -1;
  if (dest.list) pic_list(name.data(), from, width, height, bits16);
  return 0;
}
