#include "disc/sectors.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/errormes.h"
#include "base/magic.h"
#include "disc/cd_sector.h"

namespace {

constexpr std::uint32_t first_descriptor = 16;

// Bytes of a stored sector that its check needs: all but the subchannel.
std::uint32_t checked_size(sector_layout layout) {
  return layout.size == 2336 ? 2336 : layout.size == sector_user_size ? sector_user_size : 2352;
}

class layout_disc final : public sector_source {
 public:
  layout_disc(source_ptr image, std::uint64_t base, sector_layout layout, sector_check check)
      : image_(std::move(image)),
        base_(base),
        layout_(layout),
        check_(check),
        run_(layout.size == sector_user_size ? 0 : std::size_t{sector_run} * layout.size) {}

  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    if (out == nullptr || count > sector_max_run) return err_argument;
    fault_.clear();
    // Sector numbers times at most 2448 stay far below 2^64.
    if (layout_.size == sector_user_size) {
      // A cooked image holds the sectors as one run of bytes.
      return image_->read(base_ + std::uint64_t{lba} * sector_user_size, out,
                          count * sector_user_size);
    }
    // No sector past the last a disc can have.
    if (count > 0 && count - 1 > UINT32_MAX - lba) count = UINT32_MAX - lba + 1;
    // Runs of sectors in one read each, every sector of a run checked in the buffer.
    const std::uint32_t need = checked_size(layout_);
    std::uint32_t done = 0;
    for (std::uint32_t k = 0; k < count;) {
      const std::uint32_t n = count - k < sector_run ? count - k : sector_run;
      const std::uint32_t first = lba + k;
      const std::int32_t got =
          image_->read(base_ + std::uint64_t{first} * layout_.size, run_.data(), n * layout_.size);
      if (got < 0) return got;
      const auto bytes = static_cast<std::uint32_t>(got);
      const std::uint32_t there = bytes / layout_.size + (bytes % layout_.size >= need ? 1 : 0);
      for (std::uint32_t j = 0; j < there; ++j) {
        const std::int32_t r =
            take(run_.data() + std::size_t{j} * layout_.size, first + j, out + std::size_t{done});
        if (r < 0) return r;
        done += sector_user_size;
      }
      if (there < n) break;
      k += n;
    }
    return static_cast<std::int32_t>(done);
  }

  std::string fault() const override { return fault_.empty() ? image_->fault() : fault_; }

 private:
  // The user bytes of the sector lba, held at stored (room for its checked bytes), into out.
  std::int32_t take(std::uint8_t* stored, std::uint32_t lba, std::uint8_t* out) {
    if (check_ == sector_check::unchecked) {
      std::memcpy(out, stored + layout_.data_at, sector_user_size);
      return 0;
    }
    const bool addressed = check_ == sector_check::addressed;
    std::int32_t r = cd_user_bytes(stored, layout_.data_at, lba, addressed, out, &fault_);
    // What fails its checks is read again: a marginal sector may read whole on a later try.
    const std::uint32_t need = checked_size(layout_);
    for (std::uint32_t tries = 1; r == err_read && tries < sector_check_tries; ++tries) {
      const std::int32_t got =
          image_->read(base_ + std::uint64_t{lba} * layout_.size, stored, need);
      if (got < 0) {
        fault_.clear();
        return got;
      }
      if (static_cast<std::uint32_t>(got) != need) break;  // the image has become shorter
      r = cd_user_bytes(stored, layout_.data_at, lba, addressed, out, &fault_);
    }
    if (r >= 0) fault_.clear();
    return r < 0 ? r : 0;
  }

  source_ptr image_;
  std::uint64_t base_;
  sector_layout layout_;
  sector_check check_;
  std::vector<std::uint8_t> run_;  // sector_run raw sectors, read at once
  std::string fault_;              // why the last read failed, where a sector's check did
};

class extent_bytes final : public byte_source {
 public:
  extent_bytes(shared_sectors disc, std::uint32_t extent, std::uint32_t length, std::string name)
      : disc_(std::move(disc)), extent_(extent), length_(length), name_(std::move(name)) {}

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    if (buf == nullptr || n > src_max_read) return err_argument;
    cut_short_.clear();
    if (offset >= length_) return 0;
    const std::uint64_t left = length_ - offset;
    const auto want = static_cast<std::uint32_t>(left < n ? left : n);
    auto at = static_cast<std::uint32_t>(offset);  // below length_, so 32 bits
    std::uint32_t done = 0;
    while (done < want) {
      const std::uint64_t lba = std::uint64_t{extent_} + at / sector_user_size;
      if (lba > UINT32_MAX) return ends_at(lba);  // past the last sector a disc can have
      const std::uint32_t in_sector = at % sector_user_size;
      const std::uint32_t rest = want - done;
      if (in_sector == 0 && rest >= sector_user_size) {
        // Whole sectors go straight into the caller's buffer.
        std::uint32_t count = rest / sector_user_size;
        if (count > sector_max_run) count = sector_max_run;
        if (count - 1 > UINT32_MAX - lba) count = static_cast<std::uint32_t>(UINT32_MAX - lba) + 1;
        const std::int32_t got = disc_->read(static_cast<std::uint32_t>(lba), count, buf + done);
        if (got < 0) return got;
        const auto whole = static_cast<std::uint32_t>(got);
        if (whole != count * sector_user_size) return ends_at(lba + whole / sector_user_size);
        done += whole;
        at += whole;
        continue;
      }
      // A sector the read begins or ends inside goes through a sector buffer of its own.
      const std::int32_t got = disc_->read(static_cast<std::uint32_t>(lba), 1, sector_.data());
      if (got < 0) return got;
      std::uint32_t take = sector_user_size - in_sector;
      if (take > rest) take = rest;
      // The file's bytes of this sector must all be there.
      if (static_cast<std::uint32_t>(got) < in_sector + take) return ends_at(lba);
      std::memcpy(buf + done, sector_.data() + in_sector, take);
      done += take;
      at += take;
    }
    return static_cast<std::int32_t>(done);
  }

  std::string fault() const override { return cut_short_.empty() ? disc_->fault() : cut_short_; }

 private:
  // The disc ends at sector end, inside the file.
  std::int32_t ends_at(std::uint64_t end) {
    cut_short_ = "the image ends at sector " + std::to_string(end) + ", before " + name_ +
                 " does: cut short?";
    return err_read;
  }

  shared_sectors disc_;
  std::uint32_t extent_;
  std::uint32_t length_;
  std::string name_;
  std::string cut_short_;  // why the last read failed, where it was the disc's end
  std::array<std::uint8_t, sector_user_size> sector_;
};

// Whether sector 16 under layout is a volume descriptor; -601 on a read error.
int descriptor_at(byte_source& image, std::uint64_t base, sector_layout layout) {
  std::array<std::uint8_t, 2352> stored;
  const std::uint32_t need = checked_size(layout);
  const std::uint64_t at = base + std::uint64_t{first_descriptor} * layout.size;
  const std::int32_t got = image.read(at, stored.data(), need);
  if (got < 0) return got;
  // A raw sector mended where it can be; one that cannot is tried as it is.
  std::array<std::uint8_t, sector_user_size> mended;
  const std::uint8_t* s = nullptr;
  if (static_cast<std::uint32_t>(got) == need &&
      cd_user_bytes(stored.data(), layout.data_at, first_descriptor, false, mended.data(),
                    nullptr) >= 0) {
    s = mended.data();
  } else if (static_cast<std::uint32_t>(got) >= layout.data_at + sector_user_size) {
    s = stored.data() + layout.data_at;
  } else {
    return 0;
  }
  return magic_at(s + 1, sector_user_size - 1, iso_magic);
}

}  // namespace

sectors_ptr layout_sectors(source_ptr image, std::uint64_t base, sector_layout layout,
                           sector_check check) {
  if (!image) return nullptr;
  return std::make_unique<layout_disc>(std::move(image), base, layout, check);
}

std::int32_t sector_layout_of(byte_source& image, std::uint64_t base,
                              std::optional<sector_layout> preferred, sector_layout* found) {
  if (found == nullptr) return err_argument;
  bool failed = false;
  const auto try_layout = [&](sector_layout l) {
    const int r = descriptor_at(image, base, l);
    if (r < 0) failed = true;
    if (r > 0) *found = l;
    return r > 0;
  };
  if (preferred && try_layout(*preferred)) return 0;
  for (const sector_layout& l : sector_layouts) {
    if (try_layout(l)) return 0;
  }
  return failed ? err_read : err_not_found;
}

source_ptr extent_source(shared_sectors disc, std::uint32_t extent, std::uint32_t length,
                         std::string name) {
  if (!disc) return nullptr;
  return std::make_unique<extent_bytes>(std::move(disc), extent, length, std::move(name));
}
