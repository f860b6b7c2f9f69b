#include "disc/disc_image.h"

#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/paths.h"
#include "disc/chd/chd.h"
#include "disc/cue.h"
#include "disc/iso9660.h"
#include "disc/sectors.h"

namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

// The one .bin of dir (any letter case), when there is exactly one.
std::optional<fs::path> lone_bin(const fs::path& dir) {
  std::error_code ec;
  std::optional<fs::path> found;
  int count = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (upper(path_text(it->path().extension())) == ".BIN") {
      found = it->path();
      ++count;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

// The file of parts on an image whose layout is known.
std::int32_t open_on(source_ptr image, std::uint64_t base, sector_layout layout,
                     const std::vector<std::string>& parts, source_ptr* out) {
  sectors_ptr disc = layout_sectors(std::move(image), base, layout);
  iso_file f;
  const std::int32_t r = iso_find(*disc, parts, &f);
  if (r != 0) return r;
  *out = extent_source(std::move(disc), f.extent, f.length);
  return 0;
}

// What a layout search that found nothing means: a read error, or no disc image.
std::int32_t no_layout(bool read_failed) {
  return read_failed ? err_read : err_not_found;
}

// Whether the bytes of image begin as a CHD's do ("MComprHD"); -601 when they cannot be
// read.
std::int32_t chd_recognise(byte_source& image) {
  std::uint8_t tag[8];
  const std::int32_t got = image.read(0, tag, sizeof tag);
  if (got < 0) return got;
  return got == 8 && std::memcmp(tag, "MComprHD", 8) == 0;
}

// The file of parts on a CHD: 1 when image is none, else what opening it gave.
std::int32_t open_chd(source_ptr& image, const std::vector<std::string>& parts, source_ptr* out,
                      bool* is_image) {
  const std::int32_t is_chd = chd_recognise(*image);
  if (is_chd <= 0) return is_chd < 0 ? is_chd : 1;
#ifdef QF_HAVE_CHD
  sectors_ptr disc;
  std::int32_t r = chd_open(std::move(image), &disc, nullptr);
  if (r != 0) return r;
  if (is_image != nullptr) *is_image = true;
  iso_file f;
  r = iso_find(*disc, parts, &f);
  if (r != 0) return r;
  *out = extent_source(std::move(disc), f.extent, f.length);
  return 0;
#else
  (void)parts;
  (void)out;
  (void)is_image;
  return err_not_found;
#endif
}

}  // namespace

std::int32_t image_file(source_ptr image, const std::vector<std::string>& parts, source_ptr* out) {
  if (!image || out == nullptr) return err_argument;
  if (const std::int32_t r = open_chd(image, parts, out, nullptr); r != 1) return r;
  bool failed = false;
  const std::optional<sector_layout> layout = sector_layout_of(*image, 0, std::nullopt, &failed);
  if (!layout) return no_layout(failed);
  return open_on(std::move(image), 0, *layout, parts, out);
}

std::int32_t image_open(const fs::path& path, const std::vector<std::string>& parts,
                        source_ptr* out, bool* is_image) {
  if (out == nullptr) return err_argument;
  bool image_found = false;
  if (is_image == nullptr) is_image = &image_found;
  *is_image = false;
  source_ptr image = file_source(path);
  if (!image) return err_not_found;
  if (const std::int32_t r = open_chd(image, parts, out, is_image); r != 1) return r;
  bool failed = false;
  std::optional<sector_layout> layout = sector_layout_of(*image, 0, std::nullopt, &failed);
  *is_image = layout.has_value();
  if (layout) return open_on(std::move(image), 0, *layout, parts, out);
  if (failed) return err_read;

  // No layout: perhaps a cue sheet that names the image.
  std::string text(cue_max_size + 1, '\0');
  const std::int32_t n =
      image->read(0, reinterpret_cast<std::uint8_t*>(text.data()), cue_max_size + 1);
  if (n < 0) return n;
  text.resize(static_cast<std::size_t>(n));
  const std::optional<cue_track> cue = cue_parse(text);
  if (!cue) return err_not_found;
  const fs::path dir = path.parent_path();
  fs::path bin = dir / path_of(cue->file);
  std::error_code ec;
  if (!fs::is_regular_file(bin, ec)) {
    const std::optional<fs::path> lone = lone_bin(dir.empty() ? fs::path(".") : dir);
    if (!lone) return err_not_found;
    bin = *lone;
  }
  image = file_source(bin);
  if (!image) return err_not_found;
  layout = sector_layout_of(*image, cue->base, cue->layout, &failed);
  if (!layout) return no_layout(failed);
  *is_image = true;
  return open_on(std::move(image), cue->base, *layout, parts, out);
}
