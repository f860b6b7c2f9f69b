#include "archive/entry.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "archive/cnx.h"
#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"

namespace {

// Only the low 21 bits of a sector number locate data: the offset is taken modulo 2^32,
// and an offset from 2 GiB on does not fit the signed file position the disc format uses.
constexpr std::uint32_t sector_bits = 0x1FFFFF;
constexpr std::uint32_t sector_unreachable = 0x100000;

// Whether a record's name, which may fill its 16 bytes without a zero, is exactly name.
bool name_is(const vdd_entry& e, const char* name) {
  std::uint32_t i = 0;
  for (; i < vdd_name_size && e.name[i] != '\0'; ++i) {
    if (name[i] != e.name[i]) return false;
  }
  return name[i] == '\0';
}

// A compressed entry cannot be decoded where it was read, as the output would overwrite
// stream bytes not yet read: it is decoded from a buffer of its own. Where the last entry
// read was compressed, the next one is read straight into that buffer, as the entries of a
// disc are mostly all compressed or all plain; read into the caller's buffer, a compressed
// one is first copied aside. The buffer grows to the largest entry read this way.
struct stream_store {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  bool last_was_cnx = false;

  // Room for n bytes, or null where it cannot be had.
  std::uint8_t* room(std::uint32_t n) {
    if (n > size) {
      bytes.reset(new (std::nothrow) std::uint8_t[n]);
      size = bytes ? n : 0;
    }
    return bytes.get();
  }
};
stream_store streams;

// vdd_readent, reporting a read error under operation.
std::int32_t read_entry(byte_source* file, vdd_entry entry, std::uint8_t* buffer,
                        std::uint32_t capacity, vdd_unread* unread, const char* operation) {
  if (file == nullptr || buffer == nullptr) return err_argument;
  if (capacity > cnx_max_size || capacity < entry.size) return err_argument;

  const std::uint32_t sector = entry.sector & sector_bits;
  if (sector & sector_unreachable) return err_reported;

  const std::uint64_t at = std::uint64_t{sector} * vdd_sector_size;
  std::uint8_t* const aside = streams.last_was_cnx ? streams.room(entry.size) : nullptr;
  std::uint8_t* const into = aside != nullptr ? aside : buffer;
  const std::int32_t got = file->read(at, into, entry.size);
  if (got < 0) {
    const std::string why = file->fault();
    if (unread != nullptr) {
      // Whether the entry is compressed, and to what size, shows in its first bytes, if
      // those read.
      std::uint8_t head[cnx_header_size];
      const std::uint32_t want = entry.size < cnx_header_size ? entry.size : cnx_header_size;
      const std::int32_t h = file->read(at, head, want);
      const bool cnx = h >= 0 && magic_at(head, static_cast<std::uint32_t>(h), cnx_magic);
      std::uint32_t size = vdd_size_unknown;
      if (h >= 0 && !cnx) {
        size = entry.size;
      } else if (cnx) {
        // A container no longer than its header is refused, and gives nothing.
        size = h == static_cast<std::int32_t>(cnx_header_size) && entry.size > cnx_header_size
                   ? get_be32(head + 12)
                   : 0;
      }
      *unread = {true, size, false};
    }
    return vdd_read_error(operation, why);
  }
  const auto n = static_cast<std::uint32_t>(got);
  std::uint32_t count = n;
  const bool cnx = magic_at(into, n, cnx_magic);
  streams.last_was_cnx = cnx;
  if (cnx) {
    const std::int32_t r = errormes(dec_cnxdat(into, buffer, n, capacity), "dec_cnxdat");
    if (r < 0) return r;
    count = static_cast<std::uint32_t>(r);
    if (unread != nullptr) unread->cnx = true;
  } else if (into != buffer) {
    std::memcpy(buffer, into, n);
  }
  std::memset(buffer + count, 0, capacity - count);
  return static_cast<std::int32_t>(count);
}

}  // namespace

std::int32_t vdd_readent(byte_source* file, vdd_entry entry, std::uint8_t* buffer,
                         std::uint32_t capacity, vdd_unread* unread) {
  if (unread != nullptr) *unread = {};
  return read_entry(file, entry, buffer, capacity, unread, "vdd_readent");
}

std::int32_t vdd_readseq(drive& d, const char* name, std::uint8_t* buffer, std::uint32_t capacity) {
  if (name == nullptr || buffer == nullptr) return err_argument;

  source_ptr f;
  const std::int32_t opened = vdd_open(d, "FIL_SEQ.VDD", "vdd_readseq", &f);
  if (opened != 0) return opened;

  // A file too short for its count is an empty directory, and one that ends inside its
  // directory is searched as far as its records are whole.
  std::uint8_t head[4];
  const std::int32_t got = f->read(0, head, sizeof head);
  if (got == err_read) return vdd_read_error("vdd_readseq", f->fault());
  const std::uint32_t count = got == sizeof head ? get_le32(head) : 0;
  // The records are read a block at a time: a directory may be far longer than 416.
  std::array<std::uint8_t, 64 * vdd_record_size> block;
  std::uint32_t in_block = 0;  // whole records in block
  std::uint32_t next = 0;      // the next of them to look at
  for (std::uint32_t i = 0; i < count; ++i) {
    if (next == in_block) {
      const std::uint64_t at = sizeof head + std::uint64_t{i} * vdd_record_size;
      const std::int32_t n = f->read(at, block.data(), static_cast<std::uint32_t>(block.size()));
      if (n < 0) return vdd_read_error("vdd_readseq", f->fault());
      in_block = static_cast<std::uint32_t>(n) / vdd_record_size;
      next = 0;
      if (in_block == 0) break;
    }
    const vdd_entry e =
        vdd_decode(std::span(block).subspan(next * vdd_record_size).first<vdd_record_size>());
    ++next;
    if (!name_is(e, name)) continue;
    const std::int32_t r = read_entry(f.get(), e, buffer, capacity, nullptr, "vdd_readseq");
    return r >= 0 ? r : err_reported;
  }
  return errormes(err_not_found, name);
}
