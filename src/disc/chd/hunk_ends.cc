#include "disc/chd/hunk_ends.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/errormes.h"

namespace {

// The sectors of a hunk at either end of a read are read apart from it, into a buffer of
// the cache's own of at most this many sectors, and only where they fit: the read itself
// goes straight to its caller's buffer, not through this one, which would cost a copy of
// every byte a run reads and fill the processor's caches twice over.
constexpr std::uint32_t ends_most = 128;

// Whether a sector is kept is a bit, for the sectors of a CD and more (a bitmap of 128 KiB
// at most); past these, a lookup.
constexpr std::uint32_t bitmap_most = 1u << 20;

// The kept sectors' buffers are made a block at a time, as they are first needed.
constexpr std::uint32_t block_sectors = 64;

constexpr std::uint64_t nobody = UINT64_MAX;

class hunk_ends final : public sector_source {
 public:
  hunk_ends(sectors_ptr disc, std::uint32_t sectors, std::uint32_t hunk_sectors,
            std::uint32_t phase, std::uint32_t most)
      : disc_(std::move(disc)),
        sectors_(sectors),
        hunk_(hunk_sectors == 0 ? 1 : hunk_sectors),
        phase_(phase % hunk_),
        ends_(std::min(hunk_ - 1, ends_most)),
        most_(most),
        owner_(most, nobody),
        blocks_((most + block_sectors - 1) / block_sectors),
        kept_((std::size_t{std::min(sectors, bitmap_most)} + 63) / 64, 0) {}

  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    if (out == nullptr || count > sector_max_run) return err_argument;
    const std::uint64_t end = std::uint64_t{lba} + count;
    std::uint32_t done = 0;  // sectors given
    std::int32_t status = 0;
    while (done < count) {
      const std::uint64_t s = std::uint64_t{lba} + done;
      if (is_kept(s) && take(s, out + std::size_t{done} * sector_user_size)) {
        ++done;
        continue;
      }
      // The sectors up to the next kept one, or to the read's end. Sectors past 2^32 - 1
      // are none of the disc's: the disc has ended before them.
      std::uint32_t n = 1;
      while (done + n < count && !is_kept(s + n)) ++n;
      const std::int32_t got = read_run(s, n, lba, end, out + std::size_t{done} * sector_user_size);
      if (got < 0) {
        status = got;
        break;
      }
      if (static_cast<std::uint32_t>(got) < n * sector_user_size) {
        // The disc ends inside the run.
        status = static_cast<std::int32_t>(done * sector_user_size) + got;
        break;
      }
      done += n;
    }
    last_from_ = lba;
    last_to_ = end;
    return status < 0 || done < count ? status : static_cast<std::int32_t>(done * sector_user_size);
  }

  std::string fault() const override { return disc_->fault(); }

 private:
  // Reads the n sectors from s (which begin before 2^32), none of them kept, into out, and
  // keeps the others of the hunks at their ends. [from, to) is the whole read. The sectors
  // before s in its hunk are read apart first, into a buffer of the cache's own; then the
  // run, straight into out; then the rest of its last hunk, which are then at hand. A sector
  // that fails outside the run fails only the read that keeps it.
  std::int32_t read_run(std::uint64_t s, std::uint32_t n, std::uint64_t from, std::uint64_t to,
                        std::uint8_t* out) {
    if (s >= sectors_) return 0;  // the disc has ended
    const std::uint64_t into = (s + phase_) % hunk_;
    const std::uint64_t first = s >= into ? s - into : 0;
    if (s > first && s - first <= ends_ && scratch()) {
      const std::int32_t got =
          disc_->read_first_part(static_cast<std::uint32_t>(first),
                                 static_cast<std::uint32_t>(s - first), scratch_.get(), s + n);
      keep_got(first, got, from, to);
    }
    const std::int32_t got = disc_->read(static_cast<std::uint32_t>(s), n, out);
    if (got < 0 || static_cast<std::uint32_t>(got) < n * sector_user_size) return got;
    const std::uint64_t e = s + n;
    const std::uint64_t past = (e + phase_) % hunk_;
    const std::uint64_t last =
        std::min<std::uint64_t>(past == 0 ? e : e + (hunk_ - past), sectors_);
    if (last > e && last - e <= ends_ && scratch()) {
      keep_got(e,
               disc_->read(static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(last - e),
                           scratch_.get()),
               from, to);
    }
    return got;
  }

  // Keeps the sectors from s that a read into the scratch buffer gave (got, its result).
  void keep_got(std::uint64_t s, std::int32_t got, std::uint64_t from, std::uint64_t to) {
    for (std::uint32_t k = 0; got > 0 && k < static_cast<std::uint32_t>(got) / sector_user_size;
         ++k) {
      keep(s + k, scratch_.get() + std::size_t{k} * sector_user_size, from, to);
    }
  }

  bool scratch() {
    if (!scratch_) {
      scratch_.reset(new (std::nothrow) std::uint8_t[std::size_t{ends_} * sector_user_size]);
    }
    return scratch_ != nullptr;
  }

  // Copies kept sector s into out and lets it go; false when it is not kept.
  bool take(std::uint64_t s, std::uint8_t* out) {
    const auto it = index_.find(s);
    if (it == index_.end()) return false;
    const std::uint32_t slot = it->second;
    std::memcpy(out, at(slot), sector_user_size);
    owner_[slot] = nobody;
    free_.push_back(slot);
    index_.erase(it);
    mark(s, false);
    return true;
  }

  // Keeps sector s, unless the read [from, to) or the one before it took it: in a slot let
  // go, else in one not used yet, else in that of the sector kept longest.
  void keep(std::uint64_t s, const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to) {
    if (most_ == 0 || (s >= from && s < to) || (s >= last_from_ && s < last_to_)) return;
    if (s >= sectors_ || is_kept(s)) return;
    std::uint32_t slot = 0;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else if (used_ < most_) {
      std::unique_ptr<std::uint8_t[]>& block = blocks_[used_ / block_sectors];
      if (!block) {
        block.reset(new (std::nothrow) std::uint8_t[std::size_t{block_sectors} * sector_user_size]);
        if (!block) return;  // short of memory: the sector is decoded again when it is read
      }
      slot = used_++;
    } else {
      // The oldest entry still in its slot; those of sectors read since are passed over.
      while (owner_[order_.front().second] != order_.front().first) order_.pop_front();
      slot = order_.front().second;
      order_.pop_front();
      index_.erase(owner_[slot]);
      mark(owner_[slot], false);
    }
    std::memcpy(at(slot), bytes, sector_user_size);
    owner_[slot] = s;
    index_[s] = slot;
    mark(s, true);
    order_.emplace_back(s, slot);
    if (order_.size() > 2 * std::size_t{most_}) forget_taken();
  }

  // Drops the entries of sectors read since they were kept, which only lengthen the order.
  void forget_taken() {
    std::deque<std::pair<std::uint64_t, std::uint32_t>> live;
    for (const auto& [sector, slot] : order_) {
      if (owner_[slot] == sector) live.emplace_back(sector, slot);
    }
    order_.swap(live);
  }

  // Whether sector s is kept, mostly without a lookup: every sector of a read asks.
  bool is_kept(std::uint64_t s) const {
    if (s < bitmap_most) {
      const std::size_t w = static_cast<std::size_t>(s / 64);
      return w < kept_.size() && (kept_[w] >> (s % 64) & 1) != 0;
    }
    return s < sectors_ && index_.find(s) != index_.end();
  }
  void mark(std::uint64_t s, bool kept) {
    if (s >= bitmap_most) return;
    std::uint64_t& word = kept_[static_cast<std::size_t>(s / 64)];
    const std::uint64_t bit = std::uint64_t{1} << (s % 64);
    word = kept ? word | bit : word & ~bit;
  }

  std::uint8_t* at(std::uint32_t slot) {
    return blocks_[slot / block_sectors].get() +
           std::size_t{slot % block_sectors} * sector_user_size;
  }

  sectors_ptr disc_;
  const std::uint32_t sectors_;
  const std::uint32_t hunk_;
  const std::uint32_t phase_;
  const std::uint32_t ends_;  // the most sectors read apart at an end of a read
  const std::uint32_t most_;
  std::vector<std::uint64_t> owner_;  // the sector in each slot, or nobody
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::vector<std::uint64_t> kept_;  // a bit for each kept sector below bitmap_most
  std::unordered_map<std::uint64_t, std::uint32_t> index_;     // kept sector to slot
  std::deque<std::pair<std::uint64_t, std::uint32_t>> order_;  // sector and slot, as kept
  std::vector<std::uint32_t> free_;                            // slots let go
  std::uint32_t used_ = 0;                                     // slots ever used
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::uint64_t last_from_ = 0, last_to_ = 0;  // the read before this one
};

}  // namespace

sectors_ptr keep_hunk_ends(sectors_ptr disc, std::uint32_t sectors, std::uint32_t hunk_sectors,
                           std::uint32_t phase, std::uint32_t most) {
  if (!disc) return nullptr;
  return std::make_unique<hunk_ends>(std::move(disc), sectors, hunk_sectors, phase, most);
}
