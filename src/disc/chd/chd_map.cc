#include "disc/chd/chd_map.h"

#include <array>
#include <cstddef>

#include "base/bytes.h"
#include "base/crc.h"
#include "disc/chd/bit_reader.h"
#include "disc/chd/chd_format.h"
#include "disc/chd/huffman.h"

namespace {

// The map's code: 16 symbols of at most 8 bits, the lengths sent 4 bits each with an
// escape for repeats. False for a damaged table.
bool map_code_import(bit_reader& in, huffman_code<16, 8>* code) {
  std::array<std::uint8_t, 16> lengths{};
  std::uint32_t n = 0;
  while (n < 16) {
    std::uint32_t len = in.read(4);
    if (len != 1) {
      lengths[n++] = static_cast<std::uint8_t>(len);
      continue;
    }
    len = in.read(4);
    if (len == 1) {
      lengths[n++] = 1;
      continue;
    }
    const std::uint32_t repeat = in.read(4) + 3;
    if (repeat > 16 - n) return false;
    for (std::uint32_t k = 0; k < repeat; ++k) lengths[n++] = static_cast<std::uint8_t>(len);
  }
  return code->assign(lengths) && !in.overrun();
}

}  // namespace

std::int32_t chd_read_compressed_map(byte_source& f, std::uint64_t at, std::uint32_t hunks,
                                     std::uint32_t hunk_size, std::uint32_t unit_size,
                                     std::vector<map_entry>* map, const char** cause) {
  std::uint8_t head[16];
  std::int32_t r = chd_read_exact(f, at, head, sizeof head);
  if (r != 0) return r;
  const std::uint32_t length = get_be32(head);
  const std::uint64_t first_offset = get_be48(head + 4);
  const std::uint16_t crc = get_be16(head + 10);
  const std::uint32_t length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
    *cause = cause_damaged_map;
    return err_not_found;
  }
  // Each hunk needs at least a bit of the stream; a longer claim is damage.
  if (length > std::uint64_t{hunks} * 64 + 1024) {
    *cause = cause_damaged_map;
    return err_not_found;
  }
  std::vector<std::uint8_t> bits(length);
  r = chd_read_exact(f, at + sizeof head, bits.data(), length);
  if (r != 0) return r;
  bit_reader in(bits.data(), length);
  huffman_code<16, 8> code;
  if (!map_code_import(in, &code)) {
    *cause = cause_damaged_map;
    return err_not_found;
  }
  std::vector<std::uint8_t> kinds(hunks);
  std::uint8_t last = 0;
  std::uint32_t repeat = 0;
  for (std::uint32_t h = 0; h < hunks; ++h) {
    if (repeat > 0) {
      kinds[h] = last;
      --repeat;
      continue;
    }
    const std::uint32_t v = code.decode(in);
    if (v == kind_rle_small) {
      kinds[h] = last;
      repeat = 2 + code.decode(in);
    } else if (v == kind_rle_large) {
      kinds[h] = last;
      repeat = 2 + 16 + (code.decode(in) << 4);
      repeat += code.decode(in);
    } else if (v <= kind_parent_1) {
      kinds[h] = last = static_cast<std::uint8_t>(v);
    } else {
      *cause = cause_damaged_map;
      return err_not_found;
    }
    if (in.overrun()) break;
  }
  map->assign(hunks, {});
  std::uint64_t offset = first_offset;
  std::uint64_t last_self = 0, last_parent = 0;
  std::vector<std::uint8_t> raw(std::size_t{hunks} * 12);
  for (std::uint32_t h = 0; h < hunks; ++h) {
    map_entry e{kinds[h], 0, 0, 0};
    switch (kinds[h]) {
      case 0:
      case 1:
      case 2:
      case 3:
        e.length = in.read(length_bits);
        e.offset = offset;
        offset += e.length;
        e.crc = static_cast<std::uint16_t>(in.read(16));
        break;
      case kind_none:
        e.length = hunk_size;
        e.offset = offset;
        offset += hunk_size;
        e.crc = static_cast<std::uint16_t>(in.read(16));
        break;
      case kind_self:
        e.offset = last_self = in.read(self_bits);
        break;
      case kind_parent:
        e.offset = last_parent = in.read(parent_bits);
        break;
      case kind_self_0:
        e.kind = kind_self;
        e.offset = last_self;
        break;
      case kind_self_1:
        e.kind = kind_self;
        e.offset = ++last_self;
        break;
      case kind_parent_self:
        e.kind = kind_parent;
        e.offset = last_parent = std::uint64_t{h} * hunk_size / unit_size;
        break;
      case kind_parent_0:
        e.kind = kind_parent;
        e.offset = last_parent;
        break;
      case kind_parent_1:
        e.kind = kind_parent;
        e.offset = ++last_parent;
        break;
      default:
        *cause = cause_damaged_map;
        return err_not_found;
    }
    std::uint8_t* p = raw.data() + std::size_t{h} * 12;
    p[0] = e.kind;
    for (int k = 0; k < 3; ++k) p[1 + k] = static_cast<std::uint8_t>(e.length >> (16 - 8 * k));
    for (int k = 0; k < 6; ++k) p[4 + k] = static_cast<std::uint8_t>(e.offset >> (40 - 8 * k));
    p[10] = static_cast<std::uint8_t>(e.crc >> 8);
    p[11] = static_cast<std::uint8_t>(e.crc);
    (*map)[h] = e;
  }
  if (in.overrun() || crc16_ccitt_false(raw.data(), raw.size()) != crc) {
    *cause = cause_damaged_map;
    return err_not_found;
  }
  for (const map_entry& e : *map) {
    if (e.kind == kind_parent) {
      *cause = cause_needs_parent;
      return err_not_found;
    }
  }
  return 0;
}

std::int32_t chd_read_plain_map(byte_source& f, std::uint64_t at, std::uint32_t hunks,
                                std::uint32_t hunk_size, std::vector<map_entry>* map,
                                const char** cause) {
  std::vector<std::uint8_t> raw(std::size_t{hunks} * 4);
  const std::int32_t r = chd_read_exact(f, at, raw.data(), static_cast<std::uint32_t>(raw.size()));
  if (r != 0) {
    *cause = cause_damaged_map;
    return r;
  }
  map->resize(hunks);
  for (std::uint32_t i = 0; i < hunks; ++i) {
    const std::uint64_t offset = std::uint64_t{get_be32(raw.data() + 4 * i)} * hunk_size;
    (*map)[i] = {offset == 0 ? kind_zeros : kind_none, hunk_size, offset, 0};
  }
  return 0;
}
