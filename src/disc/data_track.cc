/*
 * Turns the described place of a data track in a file into a source of sectors. data_track_open
 * opens the file and data_track_sectors narrows it to a window, checks the layout found there and
 * wraps the window as sectors; data_track_sibling looks for a file of the same name with another
 * extension. Ownership passes from file to window to sector source, so later reads go through the
 * window, which shifts offsets and cuts lengths.
 */
#include "disc/data_track.h"

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/paths.h"

namespace {

namespace fs = std::filesystem;

// The bytes of a file from base on, length of them (all the rest where length is none).
class window_bytes final : public byte_source {
 public:
  window_bytes(source_ptr file, std::uint64_t base, std::optional<std::uint64_t> length)
      : file_(std::move(file)), base_(base), length_(length) {}

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    if (buf == nullptr || n > src_max_read) return err_argument;
    // Past the last byte a file can have, as past the track's end: no more data.
    if (offset > UINT64_MAX - base_) return 0;
    // With a length of 4704, a read of 2048 bytes at 4000 is cut to 704. The offset is below the
    // length by then, so the subtraction cannot wrap.
    if (length_) {
      if (offset >= *length_) return 0;
      if (n > *length_ - offset) n = static_cast<std::uint32_t>(*length_ - offset);
    }
    return file_->read(base_ + offset, buf, n);
  }

  // The smaller of what the file holds past base and the track's length: base 1000, file 5000 and
  // length 6000 give 4000. It is unknown only where the file's size is unknown and no length was
  // given.
  std::uint64_t size() const override {
    std::uint64_t end = file_->size();
    if (end != src_size_unknown) end = end > base_ ? end - base_ : 0;
    if (length_ && (end == src_size_unknown || *length_ < end)) end = *length_;
    return end;
  }

  std::string fault() const override { return file_->fault(); }

 private:
  source_ptr file_;
  std::uint64_t base_;
  std::optional<std::uint64_t> length_;
};

}  // namespace

std::int32_t data_track_sectors(source_ptr data, const data_track& track, sectors_ptr* out,
                                std::string* why) {
  if (!data || out == nullptr) return err_argument;
  std::uint32_t data_at = 0;
  switch (track.sector_size) {
    case sector_user_size:
      break;
    case 2336:
      data_at = 8;
      break;
    case 2352:
    case 2448:
      // Mode 2 has an 8-byte subheader after the 16 bytes of sync and header. The 96 bytes more of
      // a 2448-byte sector follow the 2352, so the data begins at the same place.
      data_at = track.mode == 2 ? 24 : 16;
      break;
    default:
      return err_not_found;
  }
  // At most 2^32 sectors of 2448 bytes: no product wraps.
  std::optional<std::uint64_t> length;
  if (track.sectors != data_track_open_end) {
    length = std::uint64_t{track.sectors} * track.sector_size;
  }
  source_ptr window = std::make_unique<window_bytes>(std::move(data), track.offset, length);
  sector_layout layout;
  const std::int32_t r =
      sector_layout_of(*window, 0, sector_layout{track.sector_size, data_at}, &layout);
  // The fault text must be copied now, since the window is destroyed on return.
  if (r == err_read && why != nullptr) *why = window->fault();
  if (r != 0) return r;
  // Another sector size than the description's is another disc's layout, found by chance.
  if (layout.size != track.sector_size) return err_not_found;
  // A raw sector's header holds its address on the disc, which agrees with its place in the window
  // only for a track that begins at lba 0.
  const sector_check check = track.lba == 0 ? sector_check::addressed : sector_check::any_address;
  *out = layout_sectors(std::move(window), 0, layout, check);
  return 0;
}

std::optional<fs::path> data_track_sibling(const fs::path& path, std::string_view ext) {
  fs::path exact = path;
  exact.replace_extension(path_of(ext));
  std::error_code ec;
  if (fs::is_regular_file(exact, ec)) return exact;
  const std::string want = ascii_upper(path_text(exact.filename()));
  // A bare file name has no parent, and an empty path cannot be listed.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::optional<fs::path> found;
  int count = 0;
  // Letter case is ignored here, so Game.CUE finds game.bin where names are case-sensitive. Errors
  // go to ec and end the search instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_upper(path_text(it->path().filename())) == want && it->is_regular_file(ec)) {
      found = it->path();
      ++count;
    }
  }
  // Two names that differ only in case leave no way to choose, so neither is taken.
  if (count != 1) return std::nullopt;
  return found;
}

std::int32_t data_track_open(const std::filesystem::path& found, const data_track& track,
                             const char* image, const char* description, sectors_ptr* out,
                             std::string* why) {
  const std::string name = path_text(found.filename());
  source_ptr data = file_source(found);
  if (!data) {
    *why = std::string(image) + " whose " + name + " cannot be read";
    return err_not_found;
  }
  const std::int32_t r = data_track_sectors(std::move(data), track, out, why);
  // This covers an unknown sector size, no disc found and a layout that differs from the
  // description. Other errors keep whatever text data_track_sectors set.
  if (r == err_not_found) {
    *why = std::string(image) + " whose " + name + " holds no ISO 9660 disc where the " +
           description + " says";
  }
  return r;
}
