#include "disc/ecm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/errormes.h"
#include "base/magic.h"
#include "disc/cd_sector.h"

namespace {

// What one item of each record type is in the image, and in the file.
constexpr std::array<std::uint32_t, 4> item_image = {1, 2352, 2336, 2336};
constexpr std::array<std::uint32_t, 4> item_stored = {1, 3 + 2048, 4 + 2048, 4 + 2324};
constexpr std::uint32_t largest_item = 2352;

constexpr std::array<std::uint8_t, 12> sync_bytes = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr std::uint32_t magic_size = 4;
constexpr std::uint32_t longest_header = 5;
constexpr std::uint32_t end_count = 0xFFFFFFFFu;  // count - 1 of the end marker
constexpr std::uint32_t most_items = 0x7FFFFFFFu;

// The file is read through a window of this many bytes; a literal run longer than half of
// it goes straight into the reader's buffer.
constexpr std::uint32_t window_size = 1u << 17;

constexpr std::uint8_t form2_bit = 0x20;  // of the submode, subheader byte 2

// Whether the 3 address bytes at a (minute, second, frame in BCD) are those of logical
// sector lba, which counts from 00:02:00.
bool holds_address(const std::uint8_t* a, std::int64_t lba) {
  const std::int64_t at = lba + 150;
  const auto bcd = [](std::int64_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); };
  return at / 4500 < 100 && a[0] == bcd(at / 4500) && a[1] == bcd(at / 75 % 60) &&
         a[2] == bcd(at % 75);
}

constexpr char cause_newer[] = "an ECM file of a newer, different kind: decode it to a .bin first";
constexpr char cause_nothing[] = "a damaged ECM file: nothing of its image can be read";
constexpr char cause_changed[] = "the ECM file has changed since it was opened";
constexpr char cause_closing_edc[] =
    "the ECM file is damaged: its image does not match the EDC at its end";
constexpr char cause_no_closing_edc[] = "the ECM file ends inside its closing EDC: cut short?";

// A record's type and count as its first bytes say.
struct header {
  std::uint8_t type = 0;
  std::uint32_t count = 0;   // items; 0 for the end marker
  std::uint32_t length = 0;  // bytes the type and count take
};

enum class parsed { record, end, cut, damaged };

// The type and count at p, of which n bytes are there.
parsed parse_header(const std::uint8_t* p, std::uint32_t n, header* h) {
  if (n == 0) return parsed::cut;
  std::uint32_t b = p[0];
  std::uint32_t stored = b >> 2 & 0x1F;
  std::uint32_t i = 1;
  for (std::uint32_t shift = 5; b & 0x80; shift += 7) {
    if (i >= n) return parsed::cut;
    b = p[i++];
    // The fifth byte holds bits 26 to 31: anything more would pass 32 bits.
    if (shift == 26 && b > 0x3F) return parsed::damaged;
    stored |= (b & 0x7F) << shift;
  }
  h->type = static_cast<std::uint8_t>(p[0] & 3);
  h->length = i;
  if (stored == end_count) {
    if (h->type != 0) return parsed::damaged;
    h->count = 0;
    return parsed::end;
  }
  if (stored >= most_items) return parsed::damaged;
  h->count = stored + 1;
  return parsed::record;
}

// Rebuilds the item of type 1 to 3 from its stored bytes in into out, which takes its 2352
// or 2336 bytes. sector is room for a whole sector, where a Mode 2 item's parity is reckoned.
void rebuild(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, std::uint8_t* sector) {
  constexpr std::uint32_t pq = 2352 - 2076;  // P and Q, at the end of every sector
  switch (type) {
    case 1:
      std::memcpy(out, sync_bytes.data(), sync_bytes.size());
      std::memcpy(out + 12, in, 3);
      out[15] = 1;
      std::memcpy(out + 16, in + 3, 2048);
      put_le32(out + 2064, crc32_cd_rom_edc(out, 2064));
      std::memset(out + 2068, 0, 8);
      cd_sector_rebuild(out);
      return;
    case 2:
      std::memcpy(out, in, 4);
      std::memcpy(out + 4, in, 4);
      std::memcpy(out + 8, in + 4, 2048);
      put_le32(out + 2056, crc32_cd_rom_edc(out, 2056));
      // In a whole sector, with the header as zero, as Mode 2 parity takes it.
      std::memset(sector + 12, 0, 3);
      sector[15] = 2;
      std::memcpy(sector + 16, out, 2060);
      cd_sector_rebuild(sector);
      std::memcpy(out + 2060, sector + 2076, pq);
      return;
    default:
      std::memcpy(out, in, 4);
      std::memcpy(out + 4, in, 4);
      std::memcpy(out + 8, in + 4, 2324);
      put_le32(out + 2332, crc32_cd_rom_edc(out, 2332));
      return;
  }
}

// Bytes of the file read at once: window_size of them from at, held of them there (fewer
// where the file ends).
struct window {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(window_size);
  std::uint64_t at = 0;
  std::uint32_t held = 0;
  bool ends_file = false;
};

// A place to start walking the records from: a record's header in the file, and where its
// items begin in the image.
struct mark {
  std::uint64_t image;
  std::uint64_t file;
};

// A record as a read walks through it.
struct record {
  std::uint64_t file = 0;     // its header
  std::uint64_t image = 0;    // its first item in the image
  std::uint64_t payload = 0;  // its first item in the file
  std::uint64_t bytes = 0;    // its items in the image
  std::uint64_t stored = 0;   // its items in the file
  std::uint8_t type = 0;
};

class ecm_bytes final : public byte_source {
 public:
  explicit ecm_bytes(source_ptr file) : file_(std::move(file)), file_size_(file_->size()) {}

  // Walks the records on from where the walk stopped until the image is known up to byte to,
  // or where it ends and why: their marks, and end_. Each record is walked once, whatever
  // the reads ask for, and only as far as they reach: a run that reads the archives at the
  // start of a disc does not pay to read the whole file first. -601 when the file could not
  // be read (the walk goes on from there at the next read).
  std::int32_t reach(std::uint64_t to) {
    while (!walked_ && end_ < to) {
      const std::uint8_t* p = nullptr;
      std::uint32_t have = 0;
      std::int32_t r = bytes_at(walk_window_, pos_, longest_header, window_size, &p, &have);
      if (r < 0) return r;
      header h;
      const parsed k = parse_header(p, have, &h);
      if (k == parsed::cut) {
        return ends(have == 0 ? "the ECM file ends without its end marker, at byte " +
                                    std::to_string(end_) + " of its image: cut short?"
                              : cut_at(end_));
      }
      if (k == parsed::damaged) {
        return ends("the ECM file is damaged: its record at byte " + std::to_string(pos_) +
                    " claims 2^31 items or more");
      }
      if (k == parsed::end) {
        r = bytes_at(walk_window_, pos_ + h.length, 4, window_size, &p, &have);
        if (r < 0) return r;
        if (have >= 4) closing_ = get_le32(p);
        return ends({});
      }
      const std::uint64_t bytes = std::uint64_t{h.count} * item_image[h.type];
      if (bytes > ecm_max_image - end_) {
        return ends("the ECM file is damaged: its records claim more than a CD holds");
      }
      if (end_ >= next_mark_) {
        marks_.push_back({end_, pos_});
        next_mark_ = (end_ / ecm_mark_spacing + 1) * ecm_mark_spacing;
      }
      const std::uint64_t payload = pos_ + h.length;
      const std::uint64_t stored = std::uint64_t{h.count} * item_stored[h.type];
      // How much of the record the file holds: by its size where that is known, else by
      // whether its last byte can be read.
      std::uint64_t held = stored;
      if (file_size_ != src_size_unknown) {
        held = file_size_ > payload ? std::min(stored, file_size_ - payload) : 0;
      } else {
        r = bytes_at(walk_window_, payload + stored - 1, 1, window_size, &p, &have);
        if (r < 0) return r;
        if (have == 0) held = 0;
      }
      if (held < stored) {
        end_ += held / item_stored[h.type] * item_image[h.type];
        return ends(cut_at(end_));
      }
      end_ += bytes;
      pos_ = payload + stored;
    }
    return 0;
  }

  bool nothing_readable() const { return walked_ && end_ == 0 && !damage_.empty(); }

  // Where the sector at offset of the image, in layout, is one that a record rebuilds whole
  // in the layout's mode (a type 1 item for Mode 1; for Mode 2 Form 1 a type 2 item, after
  // 16 bytes of sync and header in the 2352-byte layouts): its 2048 user bytes into out,
  // taken from the file as they are stored, and 1. Its EDC matches by construction, so only
  // what it does not rebuild is checked, as cd_user_bytes checks it: the sync and mode byte
  // that Mode 2 keeps as literal bytes, the submode's Form 2 bit, and the address where lba
  // is not cd_any_address. 0 for every other sector, and one that fails a check, for the
  // caller to read and check whole; -601 when the file could not be read.
  std::int32_t whole_sector(std::uint64_t offset, sector_layout layout, std::int64_t lba,
                            std::uint8_t* out) {
    const std::uint32_t need = layout.data_at == 8 ? 2336 : 2352;
    if (!failed_.empty() || offset > UINT64_MAX - need) return 0;
    const std::int32_t known = reach(offset + need);
    if (known < 0) return known;
    if (offset >= end_ || end_ - offset < need) return 0;
    std::uint64_t at = offset;
    std::uint8_t type = 2;
    if (layout.data_at == 16) {
      type = 1;
    } else if (layout.data_at == 24) {
      std::uint8_t head[16];
      const std::int32_t got = decode(offset, head, sizeof head);
      if (got < 0) return got;
      if (std::memcmp(head, sync_bytes.data(), sync_bytes.size()) != 0 || head[15] != 2 ||
          (lba != cd_any_address && !holds_address(head + 12, lba))) {
        return 0;
      }
      at += sizeof head;
    } else if (layout.data_at != 8) {
      return 0;
    }
    record rec;
    std::int32_t r = locate(at, &rec);
    if (r < 0) return r;
    cursor_ = rec;
    const std::uint32_t size = item_image[type];
    if (rec.type != type || (at - rec.image) % size != 0) return 0;
    const std::uint32_t stored = item_stored[type];
    const std::uint8_t* p = nullptr;
    std::uint32_t have = 0;
    r = bytes_at(window_, rec.payload + (at - rec.image) / size * stored, stored, hint_, &p, &have);
    if (r < 0) return r;
    if (have < stored) return fail(cause_changed);
    if (type == 1) {
      if (lba != cd_any_address && !holds_address(p, lba)) return 0;
      std::memcpy(out, p + 3, sector_user_size);
      return 1;
    }
    if (p[2] & form2_bit) return 0;
    std::memcpy(out, p + 4, sector_user_size);
    return 1;
  }

  // Says that the reads to come take n bytes of the image in all, from the next one on.
  void expect(std::uint64_t n) { hint_ = n; }

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    if (buf == nullptr || n > src_max_read) return err_argument;
    if (!failed_.empty()) return fail(failed_);
    if (n == 0) return 0;
    hint_ = n;
    // Every byte asked for is known after this, or where the image ends.
    const std::int32_t known = reach(offset > UINT64_MAX - n ? UINT64_MAX : offset + n);
    if (known < 0) return known;
    if (offset >= end_) return damage_.empty() ? 0 : fail(damage_);
    const std::uint64_t left = end_ - offset;
    if (n > left && !damage_.empty()) return fail(damage_);
    const auto want = static_cast<std::uint32_t>(left < n ? left : n);
    const std::int32_t r = decode(offset, buf, want);
    if (r < 0) return r;
    if (offset <= edc_at_ && edc_at_ < offset + want) {
      const std::uint64_t from = edc_at_ - offset;
      edc_ = crc32_cd_rom_edc(buf + from, want - from, edc_);
      edc_at_ = offset + want;
      // Whether the records end here.
      if (edc_at_ == end_) {
        const std::int32_t more = reach(end_ + 1);
        if (more < 0) return more;
      }
      if (walked_ && edc_at_ == end_ && damage_.empty()) {
        if (!closing_) return fail(cause_no_closing_edc);
        if (*closing_ != edc_) {
          failed_ = cause_closing_edc;
          return fail(failed_);
        }
      }
    }
    return static_cast<std::int32_t>(want);
  }

  // The walk to the end, where it has not been made: the image's size is where its records
  // end. (Only ecm_open makes an ecm_bytes, and never a const one.)
  std::uint64_t size() const override {
    auto* self = const_cast<ecm_bytes*>(this);
    return self->reach(UINT64_MAX) < 0 ? src_size_unknown : end_;
  }

  std::string fault() const override { return fault_; }

 private:
  std::int32_t fail(const std::string& why) {
    fault_ = why;
    return err_read;
  }

  std::int32_t read_failed() { return fail(file_->fault()); }

  // The walk has found where the records end, and why where that is damage.
  std::int32_t ends(std::string damage) {
    walked_ = true;
    damage_ = std::move(damage);
    return 0;
  }

  static std::string cut_at(std::uint64_t image) {
    return "the ECM file is cut short inside a record: its image ends at byte " +
           std::to_string(image);
  }

  // Whether w holds the file's bytes from at on, need of them or all the file has.
  static bool holds(const window& w, std::uint64_t at, std::uint32_t need) {
    return at >= w.at && at - w.at <= w.held && (w.held - (at - w.at) >= need || w.ends_file);
  }

  // The file's bytes from at on, need of them where the file holds them, through w: *p
  // points at them there, and w holds *have bytes from there (fewer than need only where the
  // file ends). A window read afresh takes want bytes, at least need and at most the
  // window's size. -601 when the file could not be read.
  std::int32_t bytes_at(window& w, std::uint64_t at, std::uint32_t need, std::uint64_t want,
                        const std::uint8_t** p, std::uint32_t* have) {
    if (!holds(w, at, need)) {
      const auto len = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(window_size, std::max<std::uint64_t>(need, want)));
      const std::int32_t got = file_->read(at, w.bytes.data(), len);
      if (got < 0) {
        w.held = 0;
        w.ends_file = false;
        return read_failed();
      }
      w.at = at;
      w.held = static_cast<std::uint32_t>(got);
      w.ends_file = w.held < len;
    }
    const auto in = static_cast<std::uint32_t>(at - w.at);
    *p = w.bytes.data() + in;
    *have = w.held - in;
    return 0;
  }

  // The record whose header is at file, its items beginning at image in the image; a window
  // read for it takes want bytes.
  std::int32_t record_at(std::uint64_t file, std::uint64_t image, record* r, std::uint64_t want) {
    const std::uint8_t* p = nullptr;
    std::uint32_t have = 0;
    const std::int32_t got = bytes_at(window_, file, longest_header, want, &p, &have);
    if (got < 0) return got;
    header h;
    // The walk at the open found a record here.
    if (parse_header(p, have, &h) != parsed::record) return fail(cause_changed);
    r->file = file;
    r->image = image;
    r->payload = file + h.length;
    r->type = h.type;
    r->bytes = std::uint64_t{h.count} * item_image[h.type];
    r->stored = std::uint64_t{h.count} * item_stored[h.type];
    return 0;
  }

  // The record that holds byte offset of the image, which is below end_.
  std::int32_t locate(std::uint64_t offset, record* r) {
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                        [](std::uint64_t o, const mark& m) { return o < m.image; });
    const mark& m = *(after - 1);  // marks_[0] is the first record, at 0
    // Where the last read ended is nearer, when it lies between the mark and offset.
    if (cursor_ && cursor_->image <= offset && cursor_->image >= m.image) {
      *r = *cursor_;
    } else {
      // The window then reaches from the mark to the read's end: the file holds no more
      // bytes than the image between them.
      const std::int32_t got = record_at(m.file, m.image, r, offset - m.image + hint_);
      if (got < 0) return got;
    }
    while (offset - r->image >= r->bytes) {
      const std::int32_t got =
          record_at(r->payload + r->stored, r->image + r->bytes, r, offset - r->image + hint_);
      if (got < 0) return got;
    }
    return 0;
  }

  // The n bytes of the image from offset into buf, all of them below end_.
  std::int32_t decode(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
    record r;
    // From where the last read ended, where that is on the way: the next sector's read
    // begins there. Then no place is known until this read has ended.
    std::int32_t got = locate(offset, &r);
    cursor_.reset();
    if (got < 0) return got;
    std::uint32_t done = 0;
    while (done < n) {
      const std::uint64_t at = offset + done;
      if (at - r.image >= r.bytes) {
        got = record_at(r.payload + r.stored, r.image + r.bytes, &r, hint_);
        if (got < 0) return got;
        continue;
      }
      const std::uint64_t into = at - r.image;
      const std::uint32_t rest = n - done;
      const std::uint8_t* p = nullptr;
      std::uint32_t have = 0;
      if (r.type == 0) {
        const std::uint64_t there = r.bytes - into;
        const auto take = static_cast<std::uint32_t>(there < rest ? there : rest);
        if (take > window_size / 2) {
          got = file_->read(r.payload + into, buf + done, take);
          if (got < 0) return read_failed();
          if (static_cast<std::uint32_t>(got) != take) return fail(cause_changed);
        } else {
          got = bytes_at(window_, r.payload + into, take, hint_, &p, &have);
          if (got < 0) return got;
          if (have < take) return fail(cause_changed);
          std::memcpy(buf + done, p, take);
        }
        done += take;
        continue;
      }
      const std::uint32_t size = item_image[r.type];
      const std::uint64_t k = into / size;
      const auto within = static_cast<std::uint32_t>(into % size);
      const std::uint32_t stored = item_stored[r.type];
      got = bytes_at(window_, r.payload + k * stored, stored, hint_, &p, &have);
      if (got < 0) return got;
      if (have < stored) return fail(cause_changed);
      if (within == 0 && rest >= size) {
        rebuild(r.type, p, buf + done, sector_.data());
        done += size;
        continue;
      }
      rebuild(r.type, p, item_.data(), sector_.data());
      const std::uint32_t take = std::min(size - within, rest);
      std::memcpy(buf + done, item_.data() + within, take);
      done += take;
    }
    cursor_ = r;
    return 0;
  }

  source_ptr file_;
  std::uint64_t file_size_;  // as it was at the open, where it can be known

  // The walk: the marks so far, and where the next record begins in the file and in the
  // image (which is readable up to there); once it has found where the records end, walked_.
  std::vector<mark> marks_;
  std::uint64_t pos_ = magic_size;
  std::uint64_t end_ = 0;
  std::uint64_t next_mark_ = 0;
  bool walked_ = false;
  window walk_window_;

  std::string damage_;                    // why it ends there, where the records are damaged
  std::optional<std::uint32_t> closing_;  // the EDC after the end marker
  std::string failed_;                    // why every read fails, once the image is known wrong
  std::string fault_;                     // why the last read failed

  // The closing EDC of what has been read from the image's start in order.
  std::uint64_t edc_at_ = 0;
  std::uint32_t edc_ = 0;

  window window_;                 // of the reads, apart from the walk's
  std::optional<record> cursor_;  // where the last read ended
  // How many bytes of the image the read being made takes from where it is: a window read
  // afresh takes no more of the file than that, and not the window's worth after it, which
  // a run's next read, elsewhere, would throw away (that had read the file three times over).
  std::uint64_t hint_ = window_size;
  std::array<std::uint8_t, largest_item> item_{};
  std::array<std::uint8_t, 2352> sector_{};
};

// The sectors of an ECM file's image: those a record rebuilds whole are taken from the file
// (whole_sector), every other one is read and checked by layout_sectors over the image.
class ecm_sectors final : public sector_source {
 public:
  ecm_sectors(ecm_bytes* image, sectors_ptr checked, std::uint64_t base, sector_layout layout,
              sector_check check)
      : image_(image), checked_(std::move(checked)), base_(base), layout_(layout), check_(check) {}

  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    if (out == nullptr || count > sector_max_run) return err_argument;
    // No sector past the last a disc can have.
    if (count > 0 && count - 1 > UINT32_MAX - lba) count = UINT32_MAX - lba + 1;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t at = lba + k;
      std::uint8_t* user = out + std::size_t{k} * sector_user_size;
      const std::int64_t address =
          check_ == sector_check::addressed ? std::int64_t{at} : cd_any_address;
      image_->expect(std::uint64_t{count - k} * layout_.size);
      const std::int32_t r =
          image_->whole_sector(base_ + std::uint64_t{at} * layout_.size, layout_, address, user);
      if (r < 0) {
        fault_ = image_->fault();
        return r;
      }
      if (r == 1) continue;
      const std::int32_t got = checked_->read(at, 1, user);
      if (got < 0) {
        fault_ = checked_->fault();
        return got;
      }
      // The disc ends here.
      if (static_cast<std::uint32_t>(got) < sector_user_size) {
        return static_cast<std::int32_t>(std::size_t{k} * sector_user_size) + got;
      }
    }
    return static_cast<std::int32_t>(count * sector_user_size);
  }

  std::string fault() const override { return fault_; }

 private:
  ecm_bytes* image_;  // owned by checked_
  sectors_ptr checked_;
  std::uint64_t base_;
  sector_layout layout_;
  sector_check check_;
  std::string fault_;
};

}  // namespace

std::int32_t ecm_recognise(byte_source& file) {
  std::uint8_t tag[magic_size];
  const std::int32_t got = file.read(0, tag, sizeof tag);
  if (got < 0) return got;
  const auto n = static_cast<std::uint32_t>(got);
  return magic_at(tag, n, ecm_magic) || magic_at(tag, n, ecm_newer_magic) ? 1 : 0;
}

std::int32_t ecm_open(source_ptr file, source_ptr* out, std::string* why) {
  if (!file || out == nullptr) return err_argument;
  std::uint8_t tag[magic_size];
  const std::int32_t got = file->read(0, tag, sizeof tag);
  if (got < 0) {
    if (why != nullptr) *why = file->fault();
    return got;
  }
  const auto n = static_cast<std::uint32_t>(got);
  if (magic_at(tag, n, ecm_newer_magic)) {
    if (why != nullptr) *why = cause_newer;
    return err_not_found;
  }
  if (!magic_at(tag, n, ecm_magic)) return err_not_found;
  auto image = std::make_unique<ecm_bytes>(std::move(file));
  // The first record, at least: a file whose records are damaged from the start is refused.
  const std::int32_t r = image->reach(1);
  if (r < 0) {
    if (why != nullptr) *why = image->fault();
    return r;
  }
  if (image->nothing_readable()) {
    if (why != nullptr) *why = cause_nothing;
    return err_not_found;
  }
  *out = std::move(image);
  return 0;
}

sectors_ptr ecm_layout_sectors(source_ptr image, std::uint64_t base, sector_layout layout,
                               sector_check check) {
  auto* e = dynamic_cast<ecm_bytes*>(image.get());
  sectors_ptr checked = layout_sectors(std::move(image), base, layout, check);
  // A cooked image's sectors are its bytes, and unchecked ones are taken as they are.
  if (e == nullptr || !checked || layout.size == sector_user_size ||
      check == sector_check::unchecked) {
    return checked;
  }
  return std::make_unique<ecm_sectors>(e, std::move(checked), base, layout, check);
}
