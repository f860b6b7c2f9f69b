#include <array>
#include <cstdio>
#include <cstring>

#include "archive/entry.h"
#include "archive/vdd.h"
#include "base/errormes.h"
#include "bitmap/emit.h"
#include "bitmap/palette.h"
#include "passes/passes.h"

namespace {

constexpr std::uint32_t clut_source_size = 31744;
constexpr std::uint32_t picture_size = 155520;  // 648 x 240, the widest raster
constexpr std::uint32_t clut_bytes = 512;
constexpr std::uint32_t board_cluts = 9560;
constexpr std::uint32_t ending_cluts = 24916;
constexpr std::uint32_t max_boards = 5;
constexpr std::uint32_t max_endings = 5;

// Per board row 0 to 8: how many pictures the row makes, then their CLUT numbers in the
// order they are written.
struct board_row {
  std::uint8_t count;
  std::array<std::uint8_t, 3> cluts;
};

constexpr std::array<board_row, 9> board_tab = {{
    {1, {0, 0, 0}},
    {1, {1, 0, 0}},
    {2, {2, 6, 0}},
    {3, {3, 4, 6}},
    {1, {4, 0, 0}},
    {1, {5, 0, 0}},
    {3, {6, 3, 5}},
    {2, {7, 6, 0}},
    {2, {8, 6, 0}},
}};

std::array<std::uint8_t, clut_source_size> clut_source;
std::array<std::uint8_t, picture_size> picture;
std::array<std::uint8_t, picture_size> work;

// Writes the pictures of board row r from pixels, named "BOARDd_c" after base.
std::int32_t board_half(const pic_dest& dest, const pic_origin& from, const char* base,
                        std::uint32_t r, std::uint8_t* pixels, std::uint32_t width,
                        std::uint32_t size) {
  for (std::uint32_t k = 0; k < board_tab[r].count; ++k) {
    const std::uint32_t c = board_tab[r].cluts[k];
    char name[img_name_size];
    std::snprintf(name, sizeof name, "%s_%1u", base, static_cast<unsigned>(c));
    const std::uint8_t* clut = clut_source.data() + board_cluts + clut_bytes * c;
    if (img_out(dest, from, name, clut, pixels, width, size, 8) != 0) return -1;
  }
  return 0;
}

std::int32_t board_stage(const pic_dest& dest) {
  std::uint32_t boards = 0;
  for (std::uint32_t i = 0; boards < max_boards && i < vdd_dir.count; ++i) {
    vdd_entry& e = vdd_dir.entries[i];
    if (!vdd_name_begins(e, "BOARD") || e.name[6] != '.') continue;
    // Rows 0 to 8 exist; any other character would take a row past the table.
    const char code = e.name[5];
    if (code < '0' || code > '8') continue;
    vdd_unread unread;
    const std::uint32_t r = static_cast<std::uint32_t>(code - '0');
    if (vdd_readent(vdd_dir.file.get(), e, picture.data(), picture_size, &unread) < 0) {
      if (unread.failed) {
        ++boards;  // a board that did not read still takes its slot
        pic_unread(dest,
                   std::uint32_t{board_tab[r].count} + (r == 8 ? 0u : board_tab[r + 1].count));
      }
      continue;
    }
    scr_unpack(picture.data(), code);
    const pic_origin from = pic_from("board", e, unread.cnx);

    const std::uint32_t width = r == 0 ? 320 : 256;
    const std::uint32_t size = r == 0 ? 76800 : 65536;
    e.name[6] = '\0';
    if (board_half(dest, from, e.name, r, picture.data(), width, size) != 0) return -1;
    ++boards;
    if (r == 8) continue;  // row 8 has one half only
    ++e.name[5];
    if (board_half(dest, from, e.name, r + 1, picture.data() + size, width, size) != 0) return -1;
  }
  return 0;
}

// Ending CLUT k, or nullptr from k = 13 on, where it would lie past the CLUT source.
const std::uint8_t* ending_clut(std::uint32_t k) {
  if (k >= (clut_source_size - ending_cluts) / clut_bytes) return nullptr;
  return clut_source.data() + ending_cluts + clut_bytes * k;
}

// What an ending entry that did not read would have used up, had it read: the CLUTs and
// the count of its pictures, so that the pictures after it keep theirs. Returns how many
// pictures it would have given; -1 for a raster whose size is not known: how many CLUTs it
// would have used, nobody knows.
std::int32_t unread_ending(const vdd_entry& e, std::uint32_t size, std::uint32_t& k,
                           std::uint32_t& counted) {
  if (e.name[5] == '0') {
    if (ending_clut(k) == nullptr) return 0;
    ++k;
    return 1;
  }
  if (std::memcmp(e.name + 6, ".BTX", 4) != 0) return 0;
  if (size == vdd_size_unknown) return -1;
  std::int32_t pictures;
  if (size == 96960) {
    pictures = 1;
  } else if (size == 155520) {
    pictures = 2;
  } else {
    return 0;
  }
  if (ending_clut(k) == nullptr) return 0;
  ++k;
  ++counted;
  if (pictures == 1) return 1;
  if (ending_clut(k) == nullptr) return 1;
  ++k;
  return 2;
}

std::int32_t ending_stage(const pic_dest& dest) {
  std::uint32_t k = 0;
  std::uint32_t counted = 0;
  for (std::uint32_t i = 0; counted < max_endings && i < vdd_dir.count; ++i) {
    vdd_entry& e = vdd_dir.entries[i];
    if (!vdd_name_begins(e, "TRUTH")) continue;
    vdd_unread unread;
    const std::int32_t n =
        vdd_readent(vdd_dir.file.get(), e, picture.data(), picture_size, &unread);
    if (unread.failed) {
      const std::int32_t lost = unread_ending(e, unread.size, k, counted);
      if (lost < 0) {
        errnote("the ending pictures after " + note_name(e.name, vdd_name_size) +
                " are left out: it could not be read, so their colours are not known");
        pic_left_out(dest);
        return -1;
      }
      pic_unread(dest, static_cast<std::uint32_t>(lost));
      continue;
    }
    if (n < 0) continue;
    const pic_origin from = pic_from("ending", e, unread.cnx);

    if (e.name[5] == '0') {
      // Written but not counted. Without a CLUT left, the picture is skipped.
      pal0_flag = 1;
      const std::uint8_t* clut = ending_clut(k);
      if (clut == nullptr) continue;
      if (img_out(dest, from, e.name, clut, picture.data(), 160, static_cast<std::uint32_t>(n),
                  8) != 0) {
        return -1;
      }
      ++k;
      continue;
    }
    if (std::memcmp(e.name + 6, ".BTX", 4) != 0) continue;
    pal0_flag = 0;
    char code;
    if (n == 96960) {
      code = 'N';
    } else if (n == 155520) {
      code = 'O';
    } else {
      continue;
    }
    const std::uint8_t* clut = ending_clut(k);
    if (clut == nullptr) continue;
    scr_unpack(picture.data(), code);
    if (img_out(dest, from, e.name, clut, picture.data(), 320, 76800, 8) != 0) return -1;
    ++k;
    ++counted;
    if (code != 'O') continue;
    // The second picture takes the next CLUT and the first one's name, character 5 raised.
    clut = ending_clut(k);
    if (clut == nullptr) continue;
    ++e.name[5];
    if (img_out(dest, from, e.name, clut, picture.data() + 76800, 320, 76800, 8) != 0) return -1;
    ++k;
  }
  if (counted == 0) return errormes(err_not_found, "ending");
  return 0;
}

// Copies a run of n source bytes to the destination row, for each of rows rows.
void rows(std::uint8_t* dst, std::uint32_t dst_row, std::uint32_t dst_at, const std::uint8_t* src,
          std::uint32_t src_row, std::uint32_t src_at, std::uint32_t n, std::uint32_t count) {
  for (std::uint32_t y = 0; y < count; ++y) {
    std::memcpy(dst + y * dst_row + dst_at, src + y * src_row + src_at, n);
  }
}

}  // namespace

std::int32_t scr_unpack(std::uint8_t* buffer, char code) {
  // Every code works from a copy, so rows may be written over the bytes they come from.
  std::memcpy(work.data(), buffer, picture_size);
  const std::uint8_t* src = work.data();
  std::uint8_t* second_320 = buffer + 76800;
  switch (code) {
    case '0':
      rows(buffer, 320, 0, src, 512, 0, 172, 240);
      for (std::uint32_t y = 0; y < 240; ++y) std::memset(buffer + y * 320 + 172, 0, 148);
      rows(second_320, 320, 0, src, 512, 172, 80, 240);
      rows(second_320, 320, 80, src, 512, 256, 240, 240);
      break;
    case 'N':
      rows(buffer, 320, 0, src, 404, 0, 252, 240);
      rows(buffer, 320, 252, src, 404, 256, 68, 240);
      break;
    case 'O':
      rows(buffer, 320, 0, src, 648, 0, 252, 240);
      rows(buffer, 320, 252, src, 648, 256, 68, 240);
      rows(second_320, 320, 0, src, 648, 324, 184, 240);
      rows(second_320, 320, 184, src, 648, 512, 136, 240);
      break;
    case '8':
      break;
    default:
      rows(buffer, 256, 0, src, 512, 0, 256, 256);
      rows(buffer + 65536, 256, 0, src, 512, 256, 256, 256);
      break;
  }
  return 0;
}

std::int32_t ext_ending(drive& d, const pic_dest& dest) {
  if (vdd_readseq(d, "STAFF.SEQ", clut_source.data(), clut_source_size) < 0) return -1;
  pal0_flag = 0;
  if (board_stage(dest) != 0) return -1;
  return ending_stage(dest);
}
