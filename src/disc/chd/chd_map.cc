#include "disc/chd/chd_map.h"

#include <algorithm>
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

// The kinds of the hunks one after the other, as the first part of the stream sends them:
// a kind a hunk, or a run of the last kind. The stream is walked twice, once to find where
// the kinds end and the rest begins, once beside the rest, so that no hunk's kind is kept.
class kind_stream {
 public:
  kind_stream(const bit_reader& in, const huffman_code<16, 8>& code) : in_(in), code_(code) {}

  // The next hunk's kind, or kind_broken for a symbol that is no kind.
  std::uint8_t next() {
    if (repeat_ > 0) {
      --repeat_;
      return last_;
    }
    const std::uint32_t v = code_.decode(in_);
    if (v == kind_rle_small) {
      repeat_ = 2 + code_.decode(in_);
    } else if (v == kind_rle_large) {
      repeat_ = 2 + 16 + (code_.decode(in_) << 4);
      repeat_ += code_.decode(in_);
    } else if (v <= kind_parent_1) {
      last_ = static_cast<std::uint8_t>(v);
    } else {
      return kind_broken;
    }
    return last_;
  }
  const bit_reader& reader() const { return in_; }

 private:
  bit_reader in_;
  const huffman_code<16, 8>& code_;
  std::uint8_t last_ = 0;
  std::uint32_t repeat_ = 0;
};

// The 12 bytes of an entry as the map's CRC covers them: kind, 3-byte length, 6-byte offset
// (or the hunk copied), CRC.
void put_raw(std::uint8_t* p, std::uint8_t kind, std::uint32_t length, std::uint64_t offset,
             std::uint16_t crc) {
  p[0] = kind;
  for (int k = 0; k < 3; ++k) p[1 + k] = static_cast<std::uint8_t>(length >> (16 - 8 * k));
  for (int k = 0; k < 6; ++k) p[4 + k] = static_cast<std::uint8_t>(offset >> (40 - 8 * k));
  p[10] = static_cast<std::uint8_t>(crc >> 8);
  p[11] = static_cast<std::uint8_t>(crc);
}

// The CRC of the raw entries, a block of them at a time.
class raw_crc {
 public:
  void add(std::uint8_t kind, std::uint32_t length, std::uint64_t offset, std::uint16_t crc) {
    put_raw(block_.data() + used_, kind, length, offset, crc);
    used_ += 12;
    if (used_ == block_.size()) flush();
  }
  std::uint16_t value() {
    flush();
    return crc_;
  }

 private:
  void flush() {
    crc_ = crc16_ccitt_false(block_.data(), used_, crc_);
    used_ = 0;
  }
  std::array<std::uint8_t, 12 * 256> block_;
  std::size_t used_ = 0;
  std::uint16_t crc_ = 0xFFFF;
};

}  // namespace

std::int32_t chd_read_claimed(byte_source& f, std::uint64_t offset, std::uint32_t n,
                              std::vector<std::uint8_t>* out) {
  out->clear();
  if (!chd_inside(offset, n, f.size())) return err_not_found;
  // A part is small beside what a map of any real disc takes, and large enough that a map
  // of many megabytes is read in a few parts.
  constexpr std::uint32_t part = 1u << 20;
  while (out->size() < n) {
    const std::uint32_t done = static_cast<std::uint32_t>(out->size());
    const std::uint32_t take = std::min(part, n - done);
    // offset + done stays below 2^64: an offset past the end gives 0 bytes, and a read that
    // gave bytes was inside the file.
    if (done > UINT64_MAX - offset) return err_not_found;
    out->resize(std::size_t{done} + take);
    const std::int32_t r = chd_read_exact(f, offset + done, out->data() + done, take);
    if (r != 0) {
      out->clear();
      return r;
    }
  }
  return 0;
}

std::int32_t chd_read_compressed_map(byte_source& f, const map_place& p,
                                     std::vector<map_entry>* map, const char** cause) {
  std::uint8_t head[16];
  std::int32_t r = chd_read_exact(f, p.at, head, sizeof head);
  if (r == err_not_found) *cause = cause_damaged_map;
  if (r != 0) return r;
  const std::uint32_t length = get_be32(head);
  const std::uint64_t first_offset = get_be48(head + 4);
  const std::uint16_t crc = get_be16(head + 10);
  const std::uint32_t length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  *cause = cause_damaged_map;
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return err_not_found;
  // Each hunk needs at least a bit of the stream; a longer claim is damage.
  if (length > std::uint64_t{p.hunks} * 64 + 1024) return err_not_found;
  std::vector<std::uint8_t> bits;
  r = chd_read_claimed(f, p.at + sizeof head, length, &bits);
  if (r != 0) return r;
  bit_reader in(bits.data(), length);
  huffman_code<16, 8> code;
  if (!map_code_import(in, &code)) return err_not_found;

  // Where the kinds end, the lengths, CRCs and copies begin.
  kind_stream first(in, code);
  for (std::uint32_t h = 0; h < p.hunks; ++h) {
    if (first.next() == kind_broken) return err_not_found;
    if (first.reader().overrun()) return err_not_found;
  }
  bit_reader rest = first.reader();
  kind_stream kinds(in, code);

  map->assign(p.kept, {});
  std::uint64_t offset = first_offset;
  std::uint64_t last_self = 0, last_parent = 0;
  bool parent = false, outside = false;
  raw_crc check;
  for (std::uint32_t h = 0; h < p.hunks; ++h) {
    std::uint8_t kind = kinds.next();
    std::uint32_t len = 0;
    std::uint64_t at = 0;
    std::uint16_t hunk_crc = 0;
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
      case kind_none:
        len = kind == kind_none ? p.hunk_size : rest.read(length_bits);
        at = offset;
        offset += len;
        hunk_crc = static_cast<std::uint16_t>(rest.read(16));
        // The hunk's bytes must be in the file: a map that places them past its end is
        // that of a file cut short, or damaged.
        if (!chd_inside(at, len, p.file_size)) outside = true;
        break;
      case kind_self:
        at = last_self = rest.read(self_bits);
        break;
      case kind_parent:
        at = last_parent = rest.read(parent_bits);
        break;
      case kind_self_0:
        kind = kind_self;
        at = last_self;
        break;
      case kind_self_1:
        kind = kind_self;
        at = ++last_self;
        break;
      case kind_parent_self:
        kind = kind_parent;
        at = last_parent = std::uint64_t{h} * p.hunk_size / p.unit_size;
        break;
      case kind_parent_0:
        kind = kind_parent;
        at = last_parent;
        break;
      case kind_parent_1:
        kind = kind_parent;
        at = ++last_parent;
        break;
      default:
        return err_not_found;
    }
    check.add(kind, len, at, hunk_crc);
    if (kind == kind_parent) parent = true;
    if (h >= p.kept) continue;
    map_entry& e = (*map)[h];
    if (kind == kind_self) {
      // A copy reads as the hunk it copies, which comes before it, so its entry is known.
      e = at < h ? (*map)[static_cast<std::size_t>(at)] : map_entry{0, 0, 0, kind_broken};
    } else {
      e = {at, len, hunk_crc, kind};
    }
  }
  if (rest.overrun() || check.value() != crc) return err_not_found;
  if (parent) {
    *cause = cause_needs_parent;
    return err_not_found;
  }
  if (outside) return err_not_found;
  return 0;
}

std::int32_t chd_read_plain_map(byte_source& f, const map_place& p, std::vector<map_entry>* map,
                                const char** cause) {
  *cause = cause_damaged_map;
  std::vector<std::uint8_t> raw;
  const std::int32_t r = chd_read_claimed(f, p.at, p.hunks * 4, &raw);
  if (r != 0) return r;
  map->assign(p.kept, {});
  for (std::uint32_t i = 0; i < p.hunks; ++i) {
    const std::uint64_t offset = std::uint64_t{get_be32(raw.data() + 4 * i)} * p.hunk_size;
    if (offset != 0 && !chd_inside(offset, p.hunk_size, p.file_size)) return err_not_found;
    if (i < p.kept) (*map)[i] = {offset, p.hunk_size, 0, offset == 0 ? kind_zeros : kind_none};
  }
  return 0;
}
