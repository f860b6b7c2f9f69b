#include "disc/disc_image.h"

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/magic.h"
#include "base/paths.h"
#include "disc/ccd.h"
#include "disc/chd/chd.h"
#include "disc/cue.h"
#include "disc/ecm.h"
#include "disc/iso9660.h"
#include "disc/m3u.h"
#include "disc/mds.h"
#include "disc/pbp.h"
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
                    std::string* cause) override {
    if (out == nullptr) return err_argument;
    iso_file f;
    const std::int32_t r = iso_find(*sectors_, parts, &f);
    if (r == err_not_found && cause != nullptr) *cause = not_on_disc;
    if (r == err_read && cause != nullptr) *cause = sectors_->fault();
    if (r != 0) return r;
    *out = extent_source(sectors_, f.extent, f.length, parts.empty() ? "" : parts.back());
    return 0;
  }

  std::string label() override {
    std::string name;
    return iso_volume_name(*sectors_, &name) == 0 ? name : std::string();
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
// gave, with why it was refused in why.
std::int32_t open_chd(source_ptr& image, disc_ptr* out, std::string& why) {
  const std::int32_t is_chd = chd_recognise(*image);
  if (is_chd < 0) why = image->fault();
  if (is_chd <= 0) return is_chd < 0 ? is_chd : 1;
#ifdef QF_HAVE_CHD
  sectors_ptr sectors;
  const char* refusal = nullptr;
  const std::int32_t r = chd_open(std::move(image), &sectors, &refusal);
  // A read error is the file's, whatever part of it was being read.
  if (refusal != nullptr && r != err_read) why = refusal;
  if (r != 0) return r;
  *out = std::make_unique<image_files>(std::move(sectors));
  return 0;
#else
  (void)out;
  why = "a CHD image, which this build of the tool cannot read";
  return err_not_found;
#endif
}

// The disc of a PBP that holds the archives: 1, leaving image as it was, when image is none.
std::int32_t open_pbp(source_ptr& image, disc_ptr* out, std::string& why) {
  sectors_ptr sectors;
  const std::int32_t r = pbp_open(image, "FIL_GRP.VDD", &sectors, &why);
  if (r == 0) *out = std::make_unique<image_files>(std::move(sectors));
  return r;
}

// The disc of an image whose logical sector 0 is at byte base, in the layout under which
// sector 16 is a volume descriptor, preferred tried first; its raw sectors checked as check
// says. image is taken only on success.
std::int32_t open_layout(source_ptr& image, std::uint64_t base,
                         std::optional<sector_layout> preferred, sector_check check, disc_ptr* out,
                         std::string& why) {
  sector_layout layout;
  const std::int32_t r = sector_layout_of(*image, base, preferred, &layout);
  if (r == err_read) why = image->fault();
  if (r != 0) return r;
  *out = std::make_unique<image_files>(layout_sectors(std::move(image), base, layout, check));
  return 0;
}

// The disc of an ECM file, as open_layout gives that of the raw image it rebuilds: 1, leaving
// image as it was, when image is none.
std::int32_t open_ecm(source_ptr& image, std::uint64_t base, std::optional<sector_layout> preferred,
                      sector_check check, disc_ptr* out, std::string& why) {
  const std::int32_t is_ecm = ecm_recognise(*image);
  if (is_ecm < 0) why = image->fault();
  if (is_ecm <= 0) return is_ecm < 0 ? is_ecm : 1;
  source_ptr raw;
  std::int32_t r = ecm_open(std::move(image), &raw, &why);
  if (r != 0) return r;
  sector_layout layout;
  r = sector_layout_of(*raw, base, preferred, &layout);
  if (r == err_read) why = raw->fault();
  if (r == err_not_found) why = "an ECM file whose image holds no ISO 9660 disc";
  if (r != 0) return r;
  *out = std::make_unique<image_files>(ecm_layout_sectors(std::move(raw), base, layout, check));
  return 0;
}

// The file that stands for path where path is missing: path.ecm, the image kept as an ECM
// file ("game.bin" as "game.bin.ecm").
std::optional<fs::path> ecm_in_place_of(const fs::path& path) {
  fs::path ecm = path;
  ecm += ".ecm";
  std::error_code ec;
  if (!fs::is_regular_file(ecm, ec)) return std::nullopt;
  return ecm;
}

// The disc of the image that the cue sheet at path names.
std::int32_t open_cue(const fs::path& path, byte_source& sheet, disc_ptr* out, std::string& why) {
  std::string text;
  if (const std::int32_t r = src_read_text(sheet, cue_max_size, &text, &why); r != 0) return r;
  cue_track cue;
  const char* no_data = nullptr;
  if (cue_parse(text, &cue, &no_data) != 0) {
    if (no_data != nullptr) why = no_data;
    return err_not_found;
  }
  const fs::path dir = path.parent_path();
  fs::path bin = dir / path_of(cue.file);
  std::error_code ec;
  if (!fs::is_regular_file(bin, ec)) {
    // The image kept as an ECM file, else the one .bin of the folder.
    std::optional<fs::path> instead = ecm_in_place_of(bin);
    if (!instead) instead = lone_bin(dir.empty() ? fs::path(".") : dir);
    if (!instead) {
      why = "the cue sheet names " + cue.file + ", which is not there";
      return err_not_found;
    }
    bin = *instead;
  }
  const std::string name = path_text(bin.filename());
  source_ptr image = file_source(bin);
  if (!image) {
    why = "the cue sheet names " + name + ", which cannot be read";
    return err_not_found;
  }
  // A track may begin anywhere on the disc: its sectors' addresses say nothing of the image.
  std::int32_t r = open_ecm(image, cue.base, cue.layout, sector_check::any_address, out, why);
  if (r != 1) return r;
  r = open_layout(image, cue.base, cue.layout, sector_check::any_address, out, why);
  if (r == err_not_found) {
    why = "the cue sheet names " + name + ", which holds no ISO 9660 disc where it says";
  }
  return r;
}

// The disc of the image that the CloneCD or Media Descriptor file at path describes: 1,
// leaving everything as it was, when file is neither.
std::int32_t open_described(const fs::path& path, byte_source& file, disc_ptr* out,
                            std::string& why) {
  sectors_ptr sectors;
  std::int32_t r = ccd_open(path, file, &sectors, &why);
  if (r == 1) r = mds_open(path, file, &sectors, &why);
  if (r == 0) *out = std::make_unique<image_files>(std::move(sectors));
  return r;
}

// r, with why as the cause where it is one; a refusal without a reason of its own is no
// disc image at all.
std::int32_t refused(std::int32_t r, const std::string& why, std::string* cause) {
  if (cause != nullptr && r < 0) *cause = r == err_not_found && why.empty() ? not_an_image : why;
  return r;
}

std::int32_t open_playlist(const fs::path& path, byte_source& list, disc_ptr* out,
                           std::string& why);

// The disc of the file at path, in whatever form it holds; a playlist is followed only where
// playlists says, so that one naming itself, or another, cannot lead on without end.
std::int32_t open_path(const fs::path& path, bool playlists, disc_ptr* out, std::string& why) {
  source_ptr image = file_source(path);
  if (!image) return err_not_found;
  std::int32_t r = open_chd(image, out, why);
  if (r == 1) r = open_pbp(image, out, why);
  if (r == 1) r = open_ecm(image, 0, std::nullopt, sector_check::addressed, out, why);
  if (r != 1) return r;
  // An image read whole from its start begins with the disc's first sector.
  r = open_layout(image, 0, std::nullopt, sector_check::addressed, out, why);
  if (r != err_not_found) return r;
  // No layout: perhaps a file that describes the image, a playlist or a cue sheet, which
  // name the images.
  r = open_described(path, *image, out, why);
  if (r != 1) return r;
  if (m3u_named(path_text(path.filename()))) {
    if (!playlists) {
      why = "a playlist, which names images and is no image itself";
      return err_not_found;
    }
    return open_playlist(path, *image, out, why);
  }
  return open_cue(path, *image, out, why);
}

// The first disc the playlist names that holds the game's archives.
std::int32_t open_playlist(const fs::path& path, byte_source& list, disc_ptr* out,
                           std::string& why) {
  std::string text;
  if (const std::int32_t r = src_read_text(list, m3u_max_size, &text, &why); r != 0) return r;
  std::vector<std::string> entries;
  if (m3u_parse(text, &entries) != 0) {
    why = "a playlist that names no disc image";
    return err_not_found;
  }
  const fs::path dir = path.parent_path();
  bool opened = false;
  std::string first_refusal;
  for (const std::string& entry : entries) {
    disc_ptr d;
    std::string cause;
    const fs::path p = dir / path_of(entry);
    std::error_code ec;
    std::int32_t r = err_not_found;
    if (fs::is_regular_file(p, ec)) {
      r = open_path(p, false, &d, cause);
    } else {
      cause = "not there";
    }
    if (r != 0) {
      if (first_refusal.empty()) {
        first_refusal = "the playlist names ";
        first_refusal += entry;
        first_refusal += ": ";
        first_refusal += cause.empty() ? not_an_image : cause;
      }
      continue;
    }
    opened = true;
    // A disc whose archive cannot be read for damage may still be the game's: it is read,
    // and its read errors are told as on any disc.
    source_ptr archive;
    if (d->open({"FIL_GRP.VDD"}, &archive, nullptr) != err_not_found) {
      *out = std::move(d);
      return 0;
    }
  }
  why = opened ? "no disc that the playlist names holds the game's archives" : first_refusal;
  return err_not_found;
}

// The files a playlist takes: the images it names that are there, and what each cue sheet
// among them takes.
std::int32_t playlist_files(const fs::path& path, byte_source& list, std::vector<fs::path>* files) {
  std::string text;
  if (const std::int32_t r = src_read_text(list, m3u_max_size, &text); r != 0) return r;
  std::vector<std::string> entries;
  const std::int32_t r = m3u_parse(text, &entries);
  if (r != 0) return r;
  files->clear();
  for (const std::string& entry : entries) {
    const fs::path p = path.parent_path() / path_of(entry);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    files->push_back(p);
    std::vector<fs::path> taken;
    if (!m3u_named(path_text(p.filename())) && cue_sheet_files(p, &taken) == 0) {
      files->insert(files->end(), taken.begin(), taken.end());
    }
  }
  return 0;
}

}  // namespace

std::string image_forms() {
  std::string forms =
      "folders and drives, .iso, raw .bin/.img (2352, 2336 and 2448 bytes a sector), .cue, "
      ".m3u, .pbp, .ecm, .ccd, .mds";
#ifdef QF_HAVE_CHD
  forms += ", .chd (" + chd_codec_names() + ")";
#endif
  return forms;
}

std::int32_t image_disc(source_ptr image, disc_ptr* out, std::string* cause) {
  if (!image || out == nullptr) return err_argument;
  std::string why;
  std::int32_t r = open_chd(image, out, why);
  if (r == 1) r = open_pbp(image, out, why);
  if (r == 1) r = open_ecm(image, 0, std::nullopt, sector_check::addressed, out, why);
  if (r == 1) r = open_layout(image, 0, std::nullopt, sector_check::addressed, out, why);
  return refused(r, why, cause);
}

std::int32_t image_open(const fs::path& path, disc_ptr* out, std::string* cause) {
  if (out == nullptr) return err_argument;
  std::string why;
  return refused(open_path(path, true, out, why), why, cause);
}

std::int32_t cue_sheet_files(const fs::path& path, std::vector<fs::path>* files) {
  if (files == nullptr) return err_argument;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return err_not_found;
  if (ccd_files(path, files) == 0 || mds_files(path, files) == 0) return 0;
  const source_ptr sheet = file_source(path);
  if (!sheet) return err_not_found;
  if (m3u_named(path_text(path.filename()))) return playlist_files(path, *sheet, files);
  std::string text;
  if (const std::int32_t r = src_read_text(*sheet, cue_max_size, &text); r != 0) return r;
  std::vector<std::string> named;
  const std::int32_t r = cue_files(text, &named);
  if (r != 0) return r;
  const fs::path dir = path.parent_path();
  files->clear();
  bool missing = false;
  for (const std::string& name : named) {
    const fs::path p = dir / path_of(name);
    if (fs::exists(p, ec)) {
      files->push_back(p);
    } else if (const std::optional<fs::path> ecm = ecm_in_place_of(p)) {
      files->push_back(*ecm);
    } else {
      missing = true;
    }
  }
  // The image read in place of a missing one.
  if (missing) {
    const std::optional<fs::path> lone = lone_bin(dir.empty() ? fs::path(".") : dir);
    if (lone) files->push_back(*lone);
  }
  return 0;
}
