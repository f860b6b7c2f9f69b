/*
 * Makes the disc images tests read. One function has genisoimage pack a folder into a cooked
 * image, another wraps that image's 2048-byte sectors in a raw CD layout, and a third loads a file
 * whole, so an image on disk can be passed on to the raw step.
 */
#include "disc_images.h"

#include <cstdlib>
#include <fstream>

bool make_iso(const std::filesystem::path& dir, const std::filesystem::path& iso) {
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) return false;
  const std::string cmd = "genisoimage -quiet -V QUARRENFOLD -o '" + iso.string() + "' '" +
                          dir.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

namespace {

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 0x59. It holds for
// values up to 99.
std::uint8_t bcd(unsigned v) {
  return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

}  // namespace

bytes raw_image(const bytes& cooked, raw_form form) {
  bytes out;
  // Whole sectors only: bytes past the last multiple of 2048 are left out.
  const std::size_t sectors = cooked.size() / 2048;
  for (std::size_t i = 0; i < sectors; ++i) {
    const unsigned lba = static_cast<unsigned>(i) + 150;  // addresses count the 2 s lead-in
    const bool mode2 = form == raw_form::mode2_2352 || form == raw_form::mode2_2336;
    if (form != raw_form::mode2_2336) {
      out.push_back(0);
      out.insert(out.end(), 10, 0xFF);
      out.push_back(0);
      // Minute, second and frame, at 75 frames a second and 4500 a minute. Sector 0 has lba 150
      // and gets 00 02 00; sector 4350 has lba 4500 and gets 01 00 00.
      out.push_back(bcd(lba / 4500));
      out.push_back(bcd(lba / 75 % 60));
      out.push_back(bcd(lba % 75));
      out.push_back(mode2 ? 2 : 1);
    }
    if (mode2) {
      const std::uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};  // Form 1 data
      out.insert(out.end(), sub, sub + 8);
    }
    out.insert(out.end(), cooked.begin() + static_cast<std::ptrdiff_t>(i * 2048),
               cooked.begin() + static_cast<std::ptrdiff_t>(i * 2048 + 2048));
    // Fills the sector to its fixed size: 16 + 2048 + 288 = 2352 for Mode 1 and 16 + 8 + 2048 +
    // 280 = 2352 for Mode 2, or 2336 without the 16 bytes of sync and header.
    out.insert(out.end(), mode2 ? 280 : 288, 0);  // EDC and ECC
    if (form == raw_form::mode1_2448) out.insert(out.end(), 96, 0);
  }
  return out;
}

bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}
