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

constexpr std::uint32_t read_size = 153600;  // 320 x 480
constexpr std::uint32_t block_size = 4096;

// The five CLUT sources, "%s_SEQ.SEQ" of the base, and where their blocks begin.
struct bgpal_row {
  char base[5];
  std::uint32_t offset;
};

constexpr std::array<bgpal_row, 5> bgpal_tab = {{
    {"MAP", 7368},
    {"SAVE", 12164},
    {"CSEL", 7192},
    {"DEMO", 16552},
    {"RANK", 5160},
}};

std::array<std::uint8_t, read_size> buffer;
std::array<std::uint8_t, block_size * bgpal_tab.size()> clut_store;

const std::uint8_t* clut_at(std::uint32_t block, std::uint32_t offset) {
  return clut_store.data() + block_size * block + offset;
}

// Reads record i into the buffer: the byte count, or a negative code, with what the read
// found in *info.
std::int32_t read(std::uint32_t i, vdd_unread* info) {
  return vdd_readent(vdd_dir.file.get(), vdd_dir.entries[i], buffer.data(), read_size, info);
}

std::int32_t emit(const pic_dest& dest, const char* family, std::uint32_t i, bool cnx,
                  const std::uint8_t* clut, std::uint32_t width, std::int32_t size,
                  std::int16_t depth) {
  vdd_entry& e = vdd_dir.entries[i];
  return img_out(dest, pic_from(family, e, cnx), e.name, clut, buffer.data(), width,
                 static_cast<std::uint32_t>(size), depth);
}

std::int32_t world_stage(const pic_dest& dest) {
  for (std::uint32_t i = 0; i < vdd_dir.count; ++i) {
    const char* name = vdd_dir.entries[i].name;
    if (!vdd_name_begins(vdd_dir.entries[i], "WORLD")) continue;
    if (!(name[6] == 'U' || name[5] == 'D' || name[5] == 'U')) continue;
    vdd_unread u;
    const std::int32_t n = read(i, &u);
    if (u.failed) pic_unread(dest, 1);
    if (n < 0) continue;
    if (emit(dest, "map", i, u.cnx, clut_at(0, 0), 512, n, 8) != 0) return -1;
  }
  return 0;
}

std::int32_t save_stage(const pic_dest& dest) {
  for (std::uint32_t i = 0; i < vdd_dir.count; ++i) {
    if (!vdd_name_begins(vdd_dir.entries[i], "SAVEBG")) continue;
    vdd_unread u;
    const std::int32_t n = read(i, &u);
    // The first SAVEBG that is there is the save picture: one that did not read still is.
    if (u.failed) {
      pic_unread(dest, 1);
      return 0;
    }
    if (n < 0) continue;  // the next SAVEBG entry may read
    return emit(dest, "save", i, u.cnx, clut_at(1, 0), 352, n, 8) != 0 ? -1 : 0;
  }
  return 0;
}

std::int32_t select_stage(const pic_dest& dest) {
  std::uint32_t first = 0;
  while (first < vdd_dir.count && !vdd_name_begins(vdd_dir.entries[first], "SELEBG")) ++first;
  // The group is four records by position; one that ends with the directory is shorter.
  for (std::uint32_t p = 0; p < 4 && first + p < vdd_dir.count; ++p) {
    vdd_unread u;
    const std::int32_t n = read(first + p, &u);
    if (u.failed) pic_unread(dest, 1);
    if (n < 0) continue;  // the position is used up
    pal0_flag = p == 0 ? 0 : 1;
    const std::int32_t r = p == 0
                               ? emit(dest, "select", first, u.cnx, clut_at(2, 0), 352, n, 8)
                               : emit(dest, "select", first + p, u.cnx, clut_at(2, 512), 256, n, 8);
    if (r != 0) return -1;
  }
  return 0;
}

// Whether n bytes are a title picture.
bool title_size(std::uint32_t n) {
  return n == 153600 || n == 65536 || n == 14848;
}

std::int32_t title_stage(const pic_dest& dest) {
  for (std::uint32_t i = 0; i < vdd_dir.count; ++i) {
    if (!vdd_name_begins(vdd_dir.entries[i], "TTL_")) continue;
    vdd_unread u;
    const std::int32_t n = read(i, &u);
    if (u.failed) {
      // Its size tells whether it was a title picture; not known, it may have been one.
      if (u.size == vdd_size_unknown) pic_left_out(dest);
      if (title_size(u.size)) pic_unread(dest, 1);
      continue;
    }
    std::int32_t r;
    if (n == 153600) {
      pal0_flag = 0;
      r = emit(dest, "title", i, u.cnx, clut_at(3, 512), 320, n, 8);
    } else if (n == 65536) {
      pal0_flag = 1;
      r = emit(dest, "title", i, u.cnx, clut_at(3, 1024), 256, n, 8);
    } else if (n == 14848) {
      pal0_flag = 1;
      r = emit(dest, "title", i, u.cnx, clut_at(3, 1536), 128, n, 4);
    } else {
      continue;  // a failed read, or a size that is no title picture
    }
    if (r != 0) return -1;
  }
  return 0;
}

std::int32_t rank_stage(const pic_dest& dest) {
  for (std::uint32_t i = 0; i < vdd_dir.count; ++i) {
    if (!vdd_name_begins(vdd_dir.entries[i], "RANK")) continue;
    const char* name = vdd_dir.entries[i].name;
    const bool picture = name[4] == '2' || name[5] == 'B' || name[5] == 'F';
    vdd_unread u;
    const std::int32_t n = read(i, &u);
    if (u.failed && picture) pic_unread(dest, 1);
    if (n < 0) continue;
    std::int32_t r;
    if (name[4] == '2') {
      pal0_flag = 0;
      r = emit(dest, "ranking", i, u.cnx, clut_at(4, 0), 128, n, 8);
    } else if (name[5] == 'B') {
      // 64 colours into the block's third CLUT, not on a CLUT boundary.
      pal0_flag = 0;
      r = emit(dest, "ranking", i, u.cnx, clut_at(4, 1152), 256, n, 8);
    } else if (name[5] == 'F') {
      pal0_flag = 1;
      r = emit(dest, "ranking", i, u.cnx, clut_at(4, 0), 232, n, 8);
    } else {
      continue;
    }
    if (r != 0) return -1;
  }
  return 0;
}

}  // namespace

std::int32_t ext_bg(drive& d, const pic_dest& dest) {
  for (std::uint32_t k = 0; k < bgpal_tab.size(); ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%s_SEQ.SEQ", bgpal_tab[k].base);
    if (vdd_readseq(d, name, buffer.data(), read_size) < 0) return -1;
    // A source shorter than its block leaves zeros there: the read clears the rest.
    std::memcpy(clut_store.data() + block_size * k, buffer.data() + bgpal_tab[k].offset,
                block_size);
  }
  pal0_flag = 0;
  if (world_stage(dest) != 0 || save_stage(dest) != 0 || select_stage(dest) != 0 ||
      title_stage(dest) != 0 || rank_stage(dest) != 0) {
    return -1;
  }
  return 0;
}
