#include <array>
#include <cstring>

#include "archive/entry.h"
#include "archive/vdd.h"
#include "base/errormes.h"
#include "bitmap/emit.h"
#include "bitmap/palette.h"
#include "passes/passes.h"

namespace {

constexpr std::uint32_t read_size = 122880;
constexpr std::uint32_t block_size = 8192;  // 16 CLUTs of 256 colours
constexpr std::uint32_t clut_bytes = 512;

// DEMO_A.SEQ, DEMO_R.SEQ and DEMO_S.SEQ, and where their blocks of CLUTs begin.
constexpr char palette_letters[] = "ARS";
constexpr std::array<std::uint32_t, 3> block_offsets = {11444, 13100, 15344};

// One row per picture, taken in the order the pictures read.
struct demo_row {
  std::uint16_t width;
  std::uint8_t file;  // palette file: DEMO_A, DEMO_R, DEMO_S
  std::uint8_t slot;  // CLUT in that file's block
};

constexpr std::array<demo_row, 31> demo_tab = {{
    {320, 0, 0},  {320, 0, 1},  {320, 0, 2},  {320, 1, 1},  {320, 2, 0},  {320, 2, 2},
    {320, 1, 2},  {232, 1, 3},  {256, 1, 4},  {256, 1, 5},  {232, 0, 5},  {160, 0, 6},
    {256, 0, 6},  {152, 0, 7},  {144, 2, 7},  {144, 2, 8},  {512, 2, 9},  {512, 2, 9},
    {176, 2, 10}, {320, 2, 11}, {256, 0, 9},  {320, 0, 10}, {320, 0, 11}, {320, 0, 12},
    {320, 0, 13}, {320, 1, 10}, {320, 1, 11}, {320, 1, 12}, {320, 2, 13}, {320, 2, 14},
    {320, 2, 15},
}};

std::array<std::uint8_t, read_size> buffer;
std::array<std::uint8_t, block_size * 3> clut_store;

}  // namespace

std::int32_t ext_demo(drive& d, const pic_dest& dest) {
  for (std::uint32_t f = 0; f < 3; ++f) {
    char name[] = "DEMO_?.SEQ";
    name[5] = palette_letters[f];
    if (vdd_readseq(d, name, buffer.data(), read_size) < 0) return -1;
    // A file shorter than its block leaves zeros there: the read clears the rest.
    std::memcpy(clut_store.data() + block_size * f, buffer.data() + block_offsets[f], block_size);
  }

  std::uint32_t done = 0;
  for (std::uint32_t i = 0; done < demo_tab.size() && i < vdd_dir.count; ++i) {
    vdd_entry& e = vdd_dir.entries[i];
    if (!vdd_name_begins(e, "OP") && !vdd_name_begins(e, "ED")) continue;
    vdd_unread unread;
    const std::int32_t r = vdd_readent(vdd_dir.file.get(), e, buffer.data(), read_size, &unread);
    if (unread.failed) {
      // The picture that did not read keeps its row, and the rest theirs, unless it is not
      // known whether it would have had one.
      if (unread.size == vdd_size_unknown) {
        errnote("the demo pictures after " + note_name(e.name, vdd_name_size) +
                " are left out: it could not be read, so their widths and colours are not known");
        pic_left_out(dest);
        return -1;
      }
      if (unread.size <= read_size) {
        ++done;
        pic_unread(dest, 1);
      }
      continue;
    }
    if (r < 0) continue;  // uses no row
    const demo_row& row = demo_tab[done];
    pal0_flag = row.width == 320 ? 0 : 1;
    const std::uint8_t* clut = clut_store.data() + block_size * row.file + clut_bytes * row.slot;
    if (img_out(dest, pic_from("demo", e, unread.cnx), e.name, clut, buffer.data(), row.width,
                static_cast<std::uint32_t>(r), 8) != 0) {
      return -1;
    }
    ++done;
  }
  if (done == 0) return errormes(err_not_found, "demo");
  return 0;
}
