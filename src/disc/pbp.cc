/*
 * Turns a PBP file into readable disc sectors in three stages. The header and the table in
 * DATA.PSAR give the place of each disc, a disc's block index is then read into memory, and the
 * blocks themselves are fetched and inflated only when a read touches them. The inflating image is
 * itself a byte_source, so the sector and ISO 9660 code works on it as on a plain raw image. The
 * discs of one file share a single underlying source, which lives as long as the last image that
 * holds it. Opening tries the discs in table order and stops at the first that has the wanted
 * file.
 */
#include "disc/pbp.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"
#include "disc/iso9660.h"

namespace {

constexpr std::string_view one_disc_magic = "PSISOIMG0000";
constexpr std::string_view titles_magic = "PSTITLEIMG000000";
// The length is given because the text starts with a NUL: a string_view made from the bare literal
// would be empty.
constexpr std::string_view encrypted_magic{"\0PGD", 4};

// Runs just past the last field needed: the offset at byte 36 and its 4 bytes.
constexpr std::uint32_t header_size = 40;
constexpr std::uint32_t psar_at_field = 36;
constexpr std::uint32_t disc_table_at = 0x200;  // in DATA.PSAR, for several discs
constexpr std::uint32_t most_discs = 5;
constexpr std::uint32_t disc_id_at = 0x400;     // in a disc; "\0PGD" when it is encrypted
constexpr std::uint32_t data_at_field = 0xBFC;  // in a disc
constexpr std::uint32_t index_at = 0x4000;      // in a disc
constexpr std::uint32_t entry_size = 32;
// Where every converter puts the blocks' data, and what readers that do not read the field
// assume: taken where the field cannot be right, as it would put the data inside the index.
constexpr std::uint32_t usual_data_at = 0x100000;
constexpr std::uint32_t sectors_per_block = 16;
constexpr std::uint32_t raw_sector = 2352;
// A deflated block is at most 0xFFFF bytes: its length has 16 bits.
constexpr std::uint32_t most_stored = 0xFFFF;
// Blocks kept inflated: a read of sector_run sectors touches at most three, and the next
// read begins in the last of them.
constexpr std::size_t kept_blocks = 4;

constexpr char cause_not_pbp[] = "not a PBP file";
constexpr char cause_damaged_header[] = "a damaged PBP header";
constexpr char cause_no_disc[] = "a PBP that holds no PlayStation disc";
constexpr char cause_encrypted[] = "a PBP that is encrypted: convert it first";
constexpr char cause_misplaced_disc[] = "a damaged PBP: a disc is not where its table says";
constexpr char cause_no_blocks[] = "a PBP whose disc holds no blocks: damaged or cut short?";
constexpr char cause_no_iso[] = "a PBP whose disc holds no ISO 9660 file system";

// Reads exactly n bytes at offset: 0; -201 when the file ends first; -601 with *cause set.
std::int32_t read_exact(byte_source& f, std::uint64_t offset, std::uint8_t* buf, std::uint32_t n,
                        std::string* cause) {
  // A short read leaves *cause alone, so that each caller can say what the missing bytes mean to
  // it.
  const std::int32_t got = f.read(offset, buf, n);
  if (got < 0) {
    *cause = f.fault();
    return got;
  }
  return static_cast<std::uint32_t>(got) == n ? 0 : err_not_found;
}

// Where each disc's PSISOIMG0000 begins, from the file's start.
struct disc_places {
  // Only the first count places mean anything.
  std::array<std::uint64_t, most_discs> at{};
  std::uint32_t count = 0;
};

// Settles where the discs begin by the magic at DATA.PSAR: the one-disc magic makes that place
// itself the only disc, the titles magic leads to the table of offsets. On success count is at
// least 1. The places are not checked here; pbp_disc_image looks for the magic at the one it is
// asked for.
std::int32_t find_discs(byte_source& file, disc_places* out, std::string* cause) {
  std::uint8_t head[header_size];
  std::int32_t r = read_exact(file, 0, head, header_size, cause);
  // The magic is compared only after a full read, as head is not filled otherwise.
  if (r != 0 || !magic_at(head, header_size, pbp_magic)) {
    if (r == err_not_found) *cause = cause_damaged_header;
    if (r == 0) *cause = cause_not_pbp;
    return r == 0 ? err_not_found : r;
  }
  const std::uint64_t psar = get_le32(head + psar_at_field);
  // A program of the handheld's own has an empty DATA.PSAR, or another kind of data there.
  std::uint8_t kind[titles_magic.size()];
  // A plain read, since coming short is no damage here: the one-disc magic is 12 bytes of the 16
  // asked for, and an empty section simply matches neither magic.
  const std::int32_t got = file.read(psar, kind, sizeof kind);
  if (got < 0) {
    *cause = file.fault();
    return got;
  }
  const auto have = static_cast<std::uint32_t>(got);
  if (magic_at(kind, have, one_disc_magic)) {
    out->at[0] = psar;
    out->count = 1;
    return 0;
  }
  if (!magic_at(kind, have, titles_magic)) {
    *cause = cause_no_disc;
    return err_not_found;
  }
  std::uint8_t table[4 * most_discs];
  r = read_exact(file, psar + disc_table_at, table, sizeof table, cause);
  if (r == err_not_found) *cause = cause_damaged_header;
  if (r != 0) return r;
  // Must come before the offsets are taken: read as a number, the mark is 0x44475000, not 0, and
  // would pass for the first disc's offset.
  if (magic_at(table, sizeof table, encrypted_magic)) {
    *cause = cause_encrypted;
    return err_not_found;
  }
  out->count = 0;
  for (std::uint32_t i = 0; i < most_discs; ++i) {
    const std::uint32_t offset = get_le32(table + 4 * i);
    if (offset == 0) break;
    // The sum is made in 64 bits, so a large offset cannot wrap round to an earlier place in the
    // file.
    out->at[out->count++] = psar + offset;
  }
  if (out->count == 0) {
    *cause = cause_no_disc;
    return err_not_found;
  }
  return 0;
}

// The part of an index entry that is kept; the block's number is its position in the vector.
struct block_entry {
  std::uint32_t offset;  // from where the blocks' data begins
  std::uint16_t length;  // as stored
};

// The raw image of one disc, its blocks inflated as reads need them.
class pbp_image final : public byte_source {
 public:
  pbp_image(std::shared_ptr<byte_source> file, std::uint64_t data_at,
            std::vector<block_entry> blocks)
      : file_(std::move(file)), data_at_(data_at), blocks_(std::move(blocks)) {}

  ~pbp_image() override {
    // zlib's state exists only once a deflated block has been loaded; an image that met only
    // stored blocks has none to free.
    if (inflating_) inflateEnd(&z_);
  }
  // z_ owns memory that zlib allocated, which two copies would both free.
  pbp_image(const pbp_image&) = delete;
  pbp_image& operator=(const pbp_image&) = delete;

  // Copies block by block, clipped to the image's end. With 37632-byte blocks, 1000 bytes at
  // offset 37000 are 632 from the end of block 0 and 368 from the start of block 1. If a later
  // block fails, the error is returned although buf already holds the earlier part. Even a read
  // changes the slots, z_ and fault_, so one image must not be read from two threads at once.
  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    if (buf == nullptr || n > src_max_read) return err_argument;
    fault_.clear();
    const std::uint64_t end = size();
    if (offset >= end) return 0;
    const std::uint64_t left = end - offset;
    const auto want = static_cast<std::uint32_t>(left < n ? left : n);
    std::uint32_t done = 0;
    while (done < want) {
      const std::uint64_t at = offset + done;
      const std::uint8_t* block = nullptr;
      // The quotient is below blocks_.size(), because at is below end; load relies on that when it
      // indexes blocks_. The pointer holds only until the next get, which may reuse its slot.
      const std::int32_t r = get(static_cast<std::uint32_t>(at / pbp_block_size), &block);
      if (r < 0) return r;
      const auto in = static_cast<std::uint32_t>(at % pbp_block_size);
      std::uint32_t take = pbp_block_size - in;
      if (take > want - done) take = want - done;
      std::memcpy(buf + done, block + in, take);
      done += take;
    }
    return static_cast<std::int32_t>(done);
  }

  std::uint64_t size() const override { return std::uint64_t{pbp_block_size} * blocks_.size(); }

  std::string fault() const override { return fault_; }

 private:
  struct slot {
    std::uint32_t block = 0;
    bool held = false;
    std::uint64_t used = 0;  // when it was last used: the least recent goes first
    std::unique_ptr<std::uint8_t[]> bytes;
  };

  // Block b, inflated, at *out.
  std::int32_t get(std::uint32_t b, const std::uint8_t** out) {
    // One pass both looks for the block and picks the slot to refill: an empty slot is preferred
    // to a held one, and among held slots the one with the lowest clock value goes. The clock
    // rises with each call, so no two held slots tie.
    ++clock_;
    slot* victim = &slots_[0];
    for (slot& s : slots_) {
      if (s.held && s.block == b) {
        s.used = clock_;
        *out = s.bytes.get();
        return 0;
      }
      if (!s.held) {
        if (victim->held) victim = &s;
      } else if (victim->held && s.used < victim->used) {
        victim = &s;
      }
    }
    if (!victim->bytes) victim->bytes = std::make_unique<std::uint8_t[]>(pbp_block_size);
    // Given up before loading, because load overwrites the bytes: after a failure the slot must
    // not still claim its old block. The buffer itself stays for the next use.
    victim->held = false;
    const std::int32_t r = load(b, victim->bytes.get());
    if (r < 0) return r;
    victim->block = b;
    victim->held = true;
    victim->used = clock_;
    *out = victim->bytes.get();
    return 0;
  }

  // Reads block b into out: pbp_block_size bytes.
  std::int32_t load(std::uint32_t b, std::uint8_t* out) {
    // The index was taken as it stood, so the entry is first held against the file's size here.
    // One bad block therefore fails only the reads that touch it, and the rest of the disc stays
    // readable.
    const block_entry e = blocks_[b];
    const std::uint64_t at = data_at_ + e.offset;
    const std::uint64_t file_size = file_->size();
    // at is compared first, so that file_size - at cannot wrap below zero. Where the size is
    // unknown, the short read further down catches the same case.
    if (file_size != src_size_unknown && (at > file_size || e.length > file_size - at)) {
      return damaged(b, "lies past the end of the file: cut short?");
    }
    // A stored block goes straight into the slot; a deflated one passes through deflated_, which
    // has room for the largest 16-bit length.
    const bool stored = e.length == pbp_block_size;
    std::uint8_t* dest = stored ? out : deflated_.data();
    const std::int32_t got = file_->read(at, dest, e.length);
    if (got < 0) {
      fault_ = file_->fault();
      return got;
    }
    if (static_cast<std::uint32_t>(got) != e.length) {
      return damaged(b, "lies past the end of the file: cut short?");
    }
    if (stored) return 0;
    if (!inflating_) {
      // Negative window bits mean raw deflate, with no zlib header or checksum, and a window of 32
      // KB. Set up once, the state is only reset for later blocks.
      const int init = inflateInit2(&z_, -15);
      if (init != Z_OK) return init == Z_MEM_ERROR ? err_memory : err_read;
      inflating_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      return err_read;
    }
    z_.next_in = deflated_.data();
    z_.avail_in = e.length;
    z_.next_out = out;
    z_.avail_out = pbp_block_size;
    // Input and output are both given whole, so a single call must finish. Success needs the end
    // of the stream and a full buffer together; either one alone is damage.
    const int r = inflate(&z_, Z_FINISH);
    if (r == Z_STREAM_END && z_.avail_out == 0) return 0;
    if (r == Z_MEM_ERROR) return err_memory;
    if (r == Z_STREAM_END) {
      return damaged(b, "is damaged: it inflates to " +
                            std::to_string(pbp_block_size - z_.avail_out) + " bytes, not " +
                            std::to_string(pbp_block_size));
    }
    if (z_.avail_out == 0) {
      return damaged(
          b, "is damaged: it inflates to more than " + std::to_string(pbp_block_size) + " bytes");
    }
    return damaged(b, "is damaged: it does not inflate");
  }

  // Returns the error code so that callers can set the fault and leave in one statement. Block 3,
  // for instance, is reported as sectors 48 to 63.
  std::int32_t damaged(std::uint32_t b, const std::string& what) {
    const std::uint64_t first = std::uint64_t{b} * sectors_per_block;
    fault_ = "PBP block " + std::to_string(b) + " (sectors " + std::to_string(first) + " to " +
             std::to_string(first + sectors_per_block - 1) + ") " + what;
    return err_read;
  }

  std::shared_ptr<byte_source> file_;
  const std::uint64_t data_at_;  // where the blocks' data begins in the file
  const std::vector<block_entry> blocks_;
  std::array<slot, kept_blocks> slots_;
  std::uint64_t clock_ = 0;
  std::array<std::uint8_t, most_stored> deflated_{};
  z_stream z_{};
  bool inflating_ = false;  // z_ is set up
  std::string fault_;       // why the last read failed
};

}  // namespace

std::int32_t pbp_disc_count(byte_source& file, std::uint32_t* count, std::string* cause) {
  std::string ignored;
  // From here on cause always points at a string, so the helpers can write to it unchecked.
  if (cause == nullptr) cause = &ignored;
  if (count == nullptr) return err_argument;
  disc_places discs;
  const std::int32_t r = find_discs(file, &discs, cause);
  if (r != 0) return r;
  *count = discs.count;
  return 0;
}

// Finds disc k again from the header, checks its magic and its encryption mark, then reads the
// index and hands it to a pbp_image. No block is read, so success does not mean that the blocks
// are whole.
std::int32_t pbp_disc_image(std::shared_ptr<byte_source> file, std::uint32_t k, source_ptr* out,
                            std::string* cause) {
  std::string ignored;
  if (cause == nullptr) cause = &ignored;
  if (!file || out == nullptr) return err_argument;
  disc_places discs;
  std::int32_t r = find_discs(*file, &discs, cause);
  if (r != 0) return r;
  if (k >= discs.count) return err_argument;
  const std::uint64_t disc = discs.at[k];

  std::uint8_t kind[one_disc_magic.size()];
  r = read_exact(*file, disc, kind, sizeof kind, cause);
  if (r != 0 || !magic_at(kind, sizeof kind, one_disc_magic)) {
    // A wrong magic and a file that ends too early both count as a misplaced disc; only a read
    // error keeps its own code.
    if (r <= 0 && r != err_read) *cause = cause_misplaced_disc;
    return r == err_read ? r : err_not_found;
  }
  std::uint8_t id[encrypted_magic.size()];
  r = read_exact(*file, disc + disc_id_at, id, sizeof id, cause);
  if (r == 0 && magic_at(id, sizeof id, encrypted_magic)) {
    *cause = cause_encrypted;
    return err_not_found;
  }
  std::uint8_t field[4];
  // Skipped when the ID could not be read, so r still carries that failure to the two checks
  // below.
  if (r == 0) r = read_exact(*file, disc + data_at_field, field, sizeof field, cause);
  if (r == err_not_found) *cause = cause_no_blocks;
  if (r != 0) return r;
  std::uint32_t data_at = get_le32(field);
  // The field must leave room for at least one entry; a smaller value would make the subtraction
  // below wrap or give no entries. With the usual 0x100000, 0xFC000 bytes of index make 32256
  // entries, exactly pbp_max_blocks.
  if (data_at < index_at + entry_size) data_at = usual_data_at;
  std::uint32_t most = (data_at - index_at) / entry_size;
  if (most > pbp_max_blocks) most = pbp_max_blocks;

  // The index up to its end, or to where the file ends inside it.
  std::vector<block_entry> blocks;
  std::array<std::uint8_t, 128 * entry_size> chunk;
  bool ended = false;
  while (!ended && blocks.size() < most) {
    const std::uint64_t at = disc + index_at + std::uint64_t{entry_size} * blocks.size();
    const std::int32_t got = file->read(at, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    if (got < 0) {
      *cause = file->fault();
      return got;
    }
    const std::uint32_t entries = static_cast<std::uint32_t>(got) / entry_size;
    // Fewer than 128 whole entries means the file ended inside the index. A partial entry at the
    // end is dropped by the division.
    if (entries < chunk.size() / entry_size) ended = true;
    // The second condition is needed because the last chunk may run past the index into the
    // blocks' data.
    for (std::uint32_t i = 0; i < entries && blocks.size() < most; ++i) {
      const std::uint8_t* e = chunk.data() + std::size_t{i} * entry_size;
      const std::uint16_t length = get_le16(e + 4);
      if (length == 0) {
        ended = true;
        break;
      }
      blocks.push_back({get_le32(e), length});
    }
  }
  if (blocks.empty()) {
    *cause = cause_no_blocks;
    return err_not_found;
  }
  *out = std::make_unique<pbp_image>(std::move(file), disc + data_at, std::move(blocks));
  return 0;
}

std::int32_t pbp_open(source_ptr& image, const std::string& wanted, sectors_ptr* out,
                      std::string* cause) {
  std::string ignored;
  if (cause == nullptr) cause = &ignored;
  if (!image || out == nullptr) return err_argument;
  std::uint8_t tag[pbp_magic.size()];
  // Until the magic is seen image is only read, never moved, so the caller can try another format
  // after a 1.
  const std::int32_t got = image->read(0, tag, sizeof tag);
  if (got < 0) {
    *cause = image->fault();
    return got;
  }
  if (!magic_at(tag, static_cast<std::uint32_t>(got), pbp_magic)) return 1;

  // Shared because each disc's image keeps the file while the loop goes on to the next. From here
  // on the caller's image is empty, whatever the result.
  const std::shared_ptr<byte_source> file(std::move(image));
  std::uint32_t count = 0;
  std::int32_t r = pbp_disc_count(*file, &count, cause);
  if (r != 0) return r;
  // A game on several discs keeps them all in one file: the one with the wanted file is read.
  sectors_ptr unreadable_root, first;
  std::int32_t first_failure = 0;
  std::string first_cause;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::string why;
    source_ptr raw;
    r = pbp_disc_image(file, k, &raw, &why);
    sector_layout layout{};
    if (r == 0) {
      // The sectors are raw: Mode 2 Form 1 on a PlayStation disc, Mode 1 on others.
      r = sector_layout_of(*raw, 0, sector_layout{raw_sector, 24}, &layout);
      // The fault must be taken now, while raw still holds the image; it goes away with the loop's
      // turn.
      if (r == err_read) why = raw->fault();
      if (r == 0 && layout.size != raw_sector) r = err_not_found;
      if (r == err_not_found) why = cause_no_iso;
    }
    if (r != 0) {
      // Only the first failure is kept, and it is reported only if no disc at all can be opened.
      if (first_failure == 0) {
        first_failure = r;
        first_cause = why;
      }
      continue;
    }
    // Block 0 holds the disc's first sector, 00:02:00: every sector holds its own address.
    sectors_ptr sectors = layout_sectors(std::move(raw), 0, layout, sector_check::addressed);
    iso_file found{};
    const std::int32_t looked = iso_find(*sectors, {wanted}, &found);
    if (looked == 0) {
      *out = std::move(sectors);
      return 0;
    }
    // A second disc with an unreadable root may land in first, which changes nothing:
    // unreadable_root is then set and wins below.
    if (looked == err_read && !unreadable_root) {
      unreadable_root = std::move(sectors);
    } else if (!first) {
      first = std::move(sectors);
    }
  }
  // Success here does not mean the wanted file was found: the caller must look for it itself, and
  // meets any read error of the root then.
  if (unreadable_root || first) {
    *out = unreadable_root ? std::move(unreadable_root) : std::move(first);
    return 0;
  }
  *cause = first_cause;
  // Not 0 here: there is at least one disc, and each one that opened would have returned above.
  return first_failure;
}
