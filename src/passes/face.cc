#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/entry.h"
#include "archive/vdd.h"
#include "base/errormes.h"
#include "bitmap/emit.h"
#include "bitmap/palette.h"
#include "bitmap/writer.h"
#include "passes/passes.h"

namespace {

constexpr std::uint32_t clut_source_size = 13056;
constexpr std::uint32_t sheet_size = 58368;  // a 128 x 96 picture and five of 96 x 96
constexpr std::uint32_t first_clut = 7344;
constexpr std::uint32_t clut_bytes = 128;  // 64 colours
constexpr std::uint32_t max_sheets = 26;
constexpr std::uint32_t picture_rows = 96;

// Off the stack: a Windows thread has 1 MiB of it.
std::array<std::uint8_t, clut_source_size> clut_source;
std::array<std::uint8_t, sheet_size> sheet;

// How many pictures a sheet of size bytes holds: a 128 x 96 one, then 96 x 96 ones, the
// last one as far as the sheet goes.
std::uint32_t face_pictures(std::uint32_t size) {
  std::uint32_t n = 0;
  for (std::uint32_t offset = 0; offset < size; ++n) offset += (n == 0 ? 128 : 96) * picture_rows;
  return n;
}

}  // namespace

std::int32_t face_out(const pic_dest& dest, const pic_origin& from, std::span<char, 16> name,
                      const std::uint8_t* clut, const std::uint8_t* pixels, std::uint32_t size) {
  const std::string entry = note_name(name.data(), name.size());
  const std::int32_t at = name_cut(name);
  if (at < 0 || name_chk(name.data(), 9) != 0) {
    errnote("the face pictures of " + entry + " are left out: no file may have their names");
    return -1;
  }
  const auto cut = static_cast<std::size_t>(at);

  std::array<std::uint8_t, 256 * 4> table{};
  pal_conv(clut, table.data(), 64);
  // The entries past the CLUT's 64 colours have no colour of the game's: black, and opaque
  // like any colour that is not 0x0000.
  std::array<std::uint8_t, 256> alpha;
  alpha.fill(255);
  pal_alpha(clut, alpha.data(), 64);

  // The base has at most 8 characters, so "_n.BMP" and the NUL end inside the 16 bytes;
  // a full sheet holds six pictures, so n is one digit.
  std::uint32_t offset = 0;
  for (std::uint32_t n = 0; offset < size; ++n) {
    const std::uint32_t width = n == 0 ? 128 : 96;
    std::snprintf(name.data() + cut, name.size() - cut, "_%1u%s", static_cast<unsigned>(n),
                  pic_ext(dest));
    std::string why;
    const std::int32_t r = bmp_out(dest, name.data(), table.data(), pixels + offset, width,
                                   picture_rows, 8, &why, alpha.data());
    if (errormes(r, "bmp_out", why.empty() ? nullptr : why.c_str()) != 0) return -1;
    if (dest.list) pic_list(name.data(), from, width, picture_rows, 8);
    offset += width * picture_rows;
  }
  return 0;
}

std::int32_t ext_face(drive& d, const pic_dest& dest) {
  if (vdd_readseq(d, "MESC_SEQ.SEQ", clut_source.data(), clut_source_size) < 0) return -1;

  std::uint32_t faces = 0;
  for (std::uint32_t i = 0; faces < max_sheets && i < vdd_dir.count; ++i) {
    vdd_entry& e = vdd_dir.entries[i];
    if (!vdd_name_begins(e, "F_")) continue;
    vdd_unread unread;
    const std::int32_t r = vdd_readent(vdd_dir.file.get(), e, sheet.data(), sheet_size, &unread);
    if (unread.failed) {
      // A sheet that did not read still takes the CLUT it would have taken, so the sheets
      // after it keep their own colours; where its size is not known, neither are theirs.
      if (unread.size == vdd_size_unknown) {
        errnote("the face pictures after " + note_name(e.name, vdd_name_size) +
                " are left out: it could not be read, so their colours are not known");
        pic_left_out(dest);
        return -1;
      }
      if (unread.size >= 128 * picture_rows && unread.size <= sheet_size) {
        ++faces;
        pic_unread(dest, face_pictures(unread.size));
      }
      continue;
    }
    // A sheet shorter than its first picture is skipped and takes no CLUT.
    if (r < 0 || static_cast<std::uint32_t>(r) < 128 * picture_rows) continue;
    const std::uint8_t* clut = clut_source.data() + first_clut + clut_bytes * faces;
    if (face_out(dest, pic_from("face", e, unread.cnx), e.name, clut, sheet.data(),
                 static_cast<std::uint32_t>(r)) != 0) {
      return -1;
    }
    ++faces;
  }
  if (faces == 0) return errormes(err_not_found, "face");
  return 0;
}
