#include "disc/disc_image.h"

#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/magic.h"
#include "base/paths.h"
#include "disc/chd/chd.h"
#include "disc/cue.h"
#include "disc/iso9660.h"
#include "disc/sectors.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* not_an_image = "not a disc image (ISO 9660) or cue sheet";
constexpr const char* not_on_disc = "not on that disc, or the disc is damaged";

// The files of an ISO 9660 disc, found through its sectors.
class image_files final : public disc {
 public:
  explicit image_files(shared_sectors sectors) : sectors_(std::move(sectors)) {}

  std::int32_t open(const std::vector<std::string>& parts, source_ptr* out,
                    const char** cause) override {
    if (out == nullptr) return err_argument;
    iso_file f;
    const std::int32_t r = iso_find(*sectors_, parts, &f);
    if (r == err_not_found && cause != nullptr) *cause = not_on_disc;
    if (r != 0) return r;
    *out = extent_source(sectors_, f.extent, f.length, parts.empty() ? "" : parts.back());
    return 0;
  }

 private:
  shared_sectors sectors_;
};

// The one .bin of dir (any letter case), when there is exactly one.
std::optional<fs::path> lone_bin(const fs::path& dir) {
  std::error_code ec;
  std::optional<fs::path> found;
  int count = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_upper(path_text(it->path().extension())) == ".BIN") {
      found = it->path();
      ++count;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

// Whether the bytes of image begin as a CHD's do; -601 when they cannot be read.
std::int32_t chd_recognise(byte_source& image) {
  std::uint8_t tag[chd_magic.size()];
  const std::int32_t got = image.read(0, tag, sizeof tag);
  if (got < 0) return got;
  return magic_at(tag, static_cast<std::uint32_t>(got), chd_magic);
}

// The disc of a CHD: 1, leaving image as it was, when image is none; else what opening it
// gave.
std::int32_t open_chd(source_ptr& image, disc_ptr* out) {
  const std::int32_t is_chd = chd_recognise(*image);
  if (is_chd <= 0) return is_chd < 0 ? is_chd : 1;
#ifdef QF_HAVE_CHD
  sectors_ptr sectors;
  const std::int32_t r = chd_open(std::move(image), &sectors, nullptr);
  if (r != 0) return r;
  *out = std::make_unique<image_files>(std::move(sectors));
  return 0;
#else
  (void)out;
  return err_not_found;
#endif
}

// The disc of an image whose logical sector 0 is at byte base, in the layout under which
// sector 16 is a volume descriptor, preferred tried first. image is taken only on success.
std::int32_t open_layout(source_ptr& image, std::uint64_t base,
                         std::optional<sector_layout> preferred, disc_ptr* out) {
  sector_layout layout;
  const std::int32_t r = sector_layout_of(*image, base, preferred, &layout);
  if (r != 0) return r;
  *out = std::make_unique<image_files>(layout_sectors(std::move(image), base, layout));
  return 0;
}

// The disc of the image that the cue sheet at path names.
std::int32_t open_cue(const fs::path& path, byte_source& sheet, disc_ptr* out) {
  std::string text(cue_max_size + 1, '\0');
  const std::int32_t n =
      sheet.read(0, reinterpret_cast<std::uint8_t*>(text.data()), cue_max_size + 1);
  if (n < 0) return n;
  text.resize(static_cast<std::size_t>(n));
  cue_track cue;
  if (cue_parse(text, &cue) != 0) return err_not_found;
  const fs::path dir = path.parent_path();
  fs::path bin = dir / path_of(cue.file);
  std::error_code ec;
  if (!fs::is_regular_file(bin, ec)) {
    const std::optional<fs::path> lone = lone_bin(dir.empty() ? fs::path(".") : dir);
    if (!lone) return err_not_found;
    bin = *lone;
  }
  source_ptr image = file_source(bin);
  if (!image) return err_not_found;
  return open_layout(image, cue.base, cue.layout, out);
}

std::int32_t refused(std::int32_t r, const char** cause) {
  if (r == err_not_found && cause != nullptr) *cause = not_an_image;
  return r;
}

}  // namespace

std::int32_t image_disc(source_ptr image, disc_ptr* out, const char** cause) {
  if (!image || out == nullptr) return err_argument;
  std::int32_t r = open_chd(image, out);
  if (r == 1) r = open_layout(image, 0, std::nullopt, out);
  return refused(r, cause);
}

std::int32_t image_open(const fs::path& path, disc_ptr* out, const char** cause) {
  if (out == nullptr) return err_argument;
  source_ptr image = file_source(path);
  if (!image) return refused(err_not_found, cause);
  std::int32_t r = open_chd(image, out);
  if (r != 1) return refused(r, cause);
  r = open_layout(image, 0, std::nullopt, out);
  // No layout: perhaps a cue sheet that names the image.
  if (r == err_not_found) r = open_cue(path, *image, out);
  return refused(r, cause);
}
