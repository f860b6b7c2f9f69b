/*
 * Finds the data track in a CloneCD text and opens its sectors in the .img beside it. read_text
 * collects the sections in one pass, noting damage instead of stopping; ccd_parse then judges the
 * result, picks the track and works out its start and end. ccd_open and ccd_files both read the
 * sheet and go through ccd_parse. It returns the same code for a foreign text and for a refused
 * CloneCD file, so they start with a null cause and tell the two apart by whether it was set.
 */
#include "disc/ccd.h"

#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/errormes.h"
#include "base/paths.h"

namespace {

namespace fs = std::filesystem;

// These texts are static, so the pointer ccd_parse hands out through *cause stays valid after it
// returns.
constexpr char cause_damaged[] = "a damaged CloneCD .ccd file";
constexpr char cause_scrambled[] =
    "a CloneCD image of scrambled data, as on the disc's surface: dump it again unscrambled";
constexpr char cause_no_data_track[] = "a CloneCD image without a data track: a music CD?";

constexpr std::uint32_t max_track = 99;
constexpr std::int64_t lead_out = 0xA2;

// The first and last of text's characters that are not blanks.
std::string_view trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  // For a text of blanks alone, b is npos and the substr below would throw.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A number as CloneCD writes them: decimal or 0x hexadecimal, with a sign where it may be
// negative. Ten digits or more are no number of a CD's.
std::optional<std::int64_t> number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::int64_t base = 10;
  // The sign is gone by now, so "-0x10" gives -16. A bare "0x" stays decimal and fails at its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Nine digits, leading zeros included, keep v in range: even nine hexadecimal F's make
  // 68719476735, far below the limit of 64 bits.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    std::int64_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && ascii_upper(c) >= 'A' && ascii_upper(c) <= 'F') {
      d = ascii_upper(c) - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * base + d;
  }
  return negative ? -v : v;
}

// The section name's number after its word ("ENTRY 12"), or none.
std::optional<std::int64_t> section_number(std::string_view name, std::string_view word) {
  // The name must be longer than the word, so rest[0] exists below. The comparison is exact:
  // callers pass the name in upper case already.
  if (name.size() <= word.size() || name.substr(0, word.size()) != word) return std::nullopt;
  const std::string_view rest = name.substr(word.size());
  if (rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
  const std::optional<std::int64_t> n = number(trimmed(rest));
  if (!n || *n < 0) return std::nullopt;
  return n;
}

// A field whose line is missing stays empty, which is not the same as 0: sector 0 is a valid
// start.
struct toc_entry {
  std::optional<std::int64_t> point, control, plba, pmin, psec, pframe;

  // Where the track or lead-out the entry tells of begins.
  std::optional<std::int64_t> begins() const {
    if (plba) return plba;
    // A second has 75 frames, and address 0:02:00 is sector 0: (0 * 60 + 2) * 75 + 0 - 150 = 0.
    // All three parts must be there.
    if (pmin && psec && pframe) return (*pmin * 60 + *psec) * 75 + *pframe - 150;
    return std::nullopt;
  }
};

struct track_section {
  std::optional<std::int64_t> mode, index0, index1;
};

// Lines under none, clonecd and other are passed over by take_line; other also covers an entry or
// track whose number is out of range.
enum class section { none, clonecd, disc, entry, track, other };

// Everything of the text the data track needs.
struct ccd_text {
  bool clonecd = false;
  // Once set it stays set, even if a later line gives the same key a good number.
  bool damaged = false;
  std::optional<std::int64_t> toc_entries;
  std::optional<std::int64_t> scrambled;
  std::vector<toc_entry> entries;                     // by K, ccd_max_entries once one is met
  std::array<track_section, max_track + 1> tracks{};  // by track number
};

// Sets field to the number value, or marks the text damaged when it is none.
void take(ccd_text& t, std::optional<std::int64_t>& field, std::string_view value) {
  // A repeated key overwrites the earlier value, and an empty value counts as malformed.
  field = number(value);
  if (!field) t.damaged = true;
}

// For an entry or a track, which must be a valid index; read_text sets it together with the
// section.
void take_line(ccd_text& t, section in, std::size_t which, std::string_view key,
               std::string_view value) {
  const std::string k = ascii_upper(std::string(key));
  if (in == section::disc) {
    if (k == "TOCENTRIES") take(t, t.toc_entries, value);
    if (k == "DATATRACKSSCRAMBLED") take(t, t.scrambled, value);
  } else if (in == section::entry) {
    toc_entry& e = t.entries[which];
    if (k == "POINT") take(t, e.point, value);
    if (k == "CONTROL") take(t, e.control, value);
    if (k == "PLBA") take(t, e.plba, value);
    if (k == "PMIN") take(t, e.pmin, value);
    if (k == "PSEC") take(t, e.psec, value);
    if (k == "PFRAME") take(t, e.pframe, value);
  } else if (in == section::track) {
    track_section& s = t.tracks[which];
    if (k == "MODE") take(t, s.mode, value);
    // The index number is part of the key, as in "INDEX 1", so section_number splits it off.
    // Indexes other than 0 and 1 are ignored.
    if (k.starts_with("INDEX")) {
      const std::optional<std::int64_t> index = section_number(k, "INDEX");
      if (index == 0) take(t, s.index0, value);
      if (index == 1) take(t, s.index1, value);
    }
  }
}

ccd_text read_text(std::string_view text) {
  ccd_text t;
  section in = section::none;
  std::size_t which = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // With CR LF the line ends at the CR, and the LF then yields an empty line that is skipped.
    std::size_t eol = text.find_first_of("\r\n", at);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = trimmed(text.substr(at, eol - at));
    at = eol + 1;
    if (line.empty()) continue;
    const std::size_t close = line.find(']');
    if (line.front() == '[' && close != std::string_view::npos) {
      const std::string name = ascii_upper(std::string(trimmed(line.substr(1, close - 1))));
      in = section::other;
      if (name == "CLONECD") {
        in = section::clonecd;
        t.clonecd = true;
      } else if (name == "DISC") {
        in = section::disc;
      } else if (const auto k = section_number(name, "ENTRY")) {
        // Entries past the most a table of contents may claim are past its TocEntries too.
        if (*k < ccd_max_entries) {
          // Sized in full at the first entry, so each K let through above is a valid index, in
          // whatever order the sections come.
          if (t.entries.empty()) t.entries.resize(ccd_max_entries);
          in = section::entry;
          which = static_cast<std::size_t>(*k);
        }
      } else if (const auto n = section_number(name, "TRACK")) {
        if (*n >= 1 && *n <= max_track) {
          in = section::track;
          which = static_cast<std::size_t>(*n);
        }
      }
      continue;
    }
    const std::size_t eq = line.find('=');
    // A line without '=' is skipped and does not count as damage.
    if (eq == std::string_view::npos) continue;
    take_line(t, in, which, trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
  }
  return t;
}

// Where the track of entry e begins: its INDEX 1, else its entry's address.
std::optional<std::int64_t> track_start(const ccd_text& t, const toc_entry& e) {
  // Needs is_track(e) to hold: the point is dereferenced and used as an index here.
  const track_section& s = t.tracks[static_cast<std::size_t>(*e.point)];
  return s.index1 ? s.index1 : e.begins();
}

bool is_track(const toc_entry& e) {
  return e.point && *e.point >= 1 && *e.point <= max_track;
}

}  // namespace

std::int32_t ccd_parse(std::string_view text, data_track* track, const char** cause) {
  if (track == nullptr) return err_argument;
  // These two refusals leave *cause alone, which marks the text as no CloneCD file.
  if (text.size() > ccd_max_size || text.find('\0') != std::string_view::npos) return err_not_found;
  const ccd_text t = read_text(text);
  if (!t.clonecd) return err_not_found;
  const auto refuse = [&](const char* why) {
    if (cause != nullptr) *cause = why;
    return err_not_found;
  };
  if (t.damaged || !t.toc_entries || *t.toc_entries < 1 || *t.toc_entries > ccd_max_entries) {
    return refuse(cause_damaged);
  }
  if (t.scrambled && *t.scrambled != 0) return refuse(cause_scrambled);
  // entries is either empty or ccd_max_entries long, so a count up to that limit stays inside it.
  // Entries numbered TocEntries or higher are left out.
  const std::size_t count = t.entries.empty() ? 0 : static_cast<std::size_t>(*t.toc_entries);
  const toc_entry* data = nullptr;
  bool tracks = false;
  for (std::size_t k = 0; k < count && data == nullptr; ++k) {
    const toc_entry& e = t.entries[k];
    if (!is_track(e)) continue;
    tracks = true;
    // Bit 2 decides alone: a Control of 0x04 or 0x06 is data, 0x01 is not.
    if (e.control && (*e.control & 4) != 0) data = &e;
  }
  if (data == nullptr) return refuse(tracks ? cause_no_data_track : cause_damaged);
  const std::optional<std::int64_t> start = track_start(t, *data);
  // This range also makes the casts to 32 bits below lossless.
  if (!start || *start < 0 || *start >= ccd_max_lba) return refuse(cause_damaged);
  // The track ends where the first thing after it begins: another track, with its pregap
  // where the image holds one, or a lead-out.
  std::int64_t end = -1;
  // Entries may come in any order, so the smallest beginning past start wins. With start 0, a
  // second track with INDEX 0 at 20000 and INDEX 1 at 20150, and the lead-out at 30000, end
  // becomes 20000.
  for (std::size_t k = 0; k < count; ++k) {
    const toc_entry& e = t.entries[k];
    std::optional<std::int64_t> begins;
    if (is_track(e) && &e != data) {
      const std::optional<std::int64_t> index0 =
          t.tracks[static_cast<std::size_t>(*e.point)].index0;
      // An INDEX 0 at or before the data track's start cannot end it, so the track's own start is
      // tried instead.
      begins = index0 && *index0 > *start ? index0 : track_start(t, e);
    } else if (e.point == lead_out) {
      begins = e.begins();
    }
    if (begins && *begins > *start && (end < 0 || *begins < end)) end = *begins;
  }
  const track_section& s = t.tracks[static_cast<std::size_t>(*data->point)];
  data_track d;
  d.lba = static_cast<std::uint32_t>(*start);
  d.offset = std::uint64_t{d.lba} * ccd_sector_size;
  d.sector_size = ccd_sector_size;
  // end is above start where set, and start is below ccd_max_lba, so even a capped track has at
  // least one sector.
  d.sectors = end < 0
                  ? data_track_open_end
                  : static_cast<std::uint32_t>((end < ccd_max_lba ? end : ccd_max_lba) - *start);
  // A missing MODE or one other than 1 and 2 does not refuse the image; it is passed on as 0.
  d.mode = s.mode == 1 || s.mode == 2 ? static_cast<std::uint8_t>(*s.mode) : 0;
  *track = d;
  return 0;
}

std::int32_t ccd_open(const fs::path& path, byte_source& sheet, sectors_ptr* out,
                      std::string* why) {
  if (out == nullptr || why == nullptr) return err_argument;
  std::string text;
  if (const std::int32_t r = src_read_text(sheet, ccd_max_size, &text, why); r != 0) return r;
  data_track track;
  const char* refusal = nullptr;
  if (ccd_parse(text, &track, &refusal) != 0) {
    // No cause means the sheet is not CloneCD, and 1 says so without touching *why or *out.
    if (refusal == nullptr) return 1;
    *why = refusal;
    return err_not_found;
  }
  const std::optional<fs::path> found = data_track_sibling(path, ".img");
  if (!found) {
    fs::path img = path.filename();
    img.replace_extension(".img");
    *why = "a CloneCD image whose " + path_text(img) + " is not there";
    return err_not_found;
  }
  return data_track_open(*found, track, "a CloneCD image", ".ccd", out, why);
}

std::int32_t ccd_files(const fs::path& path, std::vector<fs::path>* files) {
  if (files == nullptr) return err_argument;
  const source_ptr sheet = file_source(path);
  if (!sheet) return err_not_found;
  std::string text;
  if (const std::int32_t r = src_read_text(*sheet, ccd_max_size, &text); r != 0) return r;
  data_track track;
  const char* refusal = nullptr;
  // A refused CloneCD file goes on from here, since its files still belong to it.
  if (ccd_parse(text, &track, &refusal) != 0 && refusal == nullptr) return err_not_found;
  // Cleared only now, so the error returns above leave the caller's list as it was.
  files->clear();
  for (const char* ext : {".img", ".sub"}) {
    const std::optional<fs::path> f = data_track_sibling(path, ext);
    // A missing file is not an error: the list may end up with one name or none.
    if (f) files->push_back(*f);
  }
  return 0;
}
