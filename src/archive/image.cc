#include "archive/image.h"

#include <array>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t user_size = 2048;
constexpr std::uint32_t first_descriptor = 16;
// A volume descriptor set longer than this is taken for damage.
constexpr std::uint32_t max_descriptors = 64;
// A cue sheet is a short text; anything longer is no cue sheet.
constexpr std::size_t max_cue_size = 65536;

// Every layout a dump may have, in the order they are tried.
constexpr std::array<sector_layout, 6> layouts = {{
    {2048, 0},   // cooked
    {2352, 16},  // raw Mode 1: sync, header
    {2352, 24},  // raw Mode 2 Form 1 (XA): sync, header, subheader
    {2336, 8},   // Mode 2 without sync and header: subheader
    {2448, 16},  // raw with 96 bytes of subchannel, Mode 1
    {2448, 24},  // the same, Mode 2 Form 1
}};

struct image_view {
  std::FILE* f;
  std::uint64_t base;
  sector_layout layout;
};

bool read_sector(const image_view& v, std::uint32_t lba, std::uint8_t* out) {
  const std::uint64_t at = v.base + std::uint64_t{lba} * v.layout.size + v.layout.data_at;
  return seek64(v.f, at) && std::fread(out, 1, user_size, v.f) == user_size;
}

bool is_descriptor(const std::uint8_t* s) { return std::memcmp(s + 1, "CD001", 5) == 0; }

// The layout under which sector 16 is a volume descriptor, trying the preferred one first.
std::optional<sector_layout> find_layout(std::FILE* f, std::uint64_t base,
                                         std::optional<sector_layout> preferred) {
  std::array<std::uint8_t, user_size> s;
  if (preferred && read_sector({f, base, *preferred}, first_descriptor, s.data()) &&
      is_descriptor(s.data())) {
    return preferred;
  }
  for (const sector_layout& l : layouts) {
    if (read_sector({f, base, l}, first_descriptor, s.data()) && is_descriptor(s.data())) return l;
  }
  return std::nullopt;
}

struct dir_record {
  std::uint32_t extent;
  std::uint32_t length;
  bool directory;
};

// Whether an ISO name (with its ";1" and a bare trailing '.' as some authoring tools write
// them) is want, ignoring letter case.
bool same_name(const std::uint8_t* name, std::uint32_t len, const std::string& want) {
  std::uint32_t n = 0;
  while (n < len && name[n] != ';') ++n;
  if (n > 0 && name[n - 1] == '.' && (want.empty() || want.back() != '.')) --n;
  if (n != want.size()) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (ascii_upper(static_cast<char>(name[i])) != ascii_upper(want[i])) return false;
  }
  return true;
}

dir_record decode_record(const std::uint8_t* r) {
  return {get_le32(r + 2), get_le32(r + 10), (r[25] & 0x02) != 0};
}

// Looks want up in the directory dir. A record that runs past its sector or its own length
// is damage: the search ends without a result.
std::optional<dir_record> find_in(const image_view& v, const dir_record& dir,
                                  const std::string& want) {
  std::array<std::uint8_t, user_size> s;
  const std::uint32_t sectors = dir.length / user_size + (dir.length % user_size != 0);
  for (std::uint32_t k = 0; k < sectors; ++k) {
    if (dir.extent > UINT32_MAX - k || !read_sector(v, dir.extent + k, s.data())) {
      return std::nullopt;
    }
    const std::uint32_t end = std::min(user_size, dir.length - k * user_size);
    std::uint32_t pos = 0;
    while (pos < end) {
      const std::uint32_t len = s[pos];
      if (len == 0) break;  // the rest of this sector is empty
      if (len < 34 || len > end - pos) return std::nullopt;
      const std::uint32_t name_len = s[pos + 32];
      if (name_len == 0 || 33 + name_len > len) return std::nullopt;
      const std::uint8_t* name = s.data() + pos + 33;
      const bool self_or_parent = name_len == 1 && name[0] <= 1;
      if (!self_or_parent && same_name(name, name_len, want)) return decode_record(s.data() + pos);
      pos += len;
    }
  }
  return std::nullopt;
}

std::optional<dir_record> root_directory(const image_view& v) {
  std::array<std::uint8_t, user_size> s;
  for (std::uint32_t lba = first_descriptor; lba < first_descriptor + max_descriptors; ++lba) {
    if (!read_sector(v, lba, s.data()) || !is_descriptor(s.data())) return std::nullopt;
    if (s[0] == 1) {
      const dir_record root = decode_record(s.data() + 156);
      if (s[156] < 34 || !root.directory) return std::nullopt;
      return root;
    }
    if (s[0] == 255) return std::nullopt;  // the set ended without a primary descriptor
  }
  return std::nullopt;
}

// What a cue sheet says of its first data track.
struct cue_track {
  fs::path file;
  sector_layout layout;
  std::uint64_t base;
};

std::string upper(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

std::optional<sector_layout> cue_mode(const std::string& mode) {
  const std::string m = upper(mode);
  if (m == "MODE1/2048" || m == "MODE2/2048") return sector_layout{2048, 0};
  if (m == "MODE1/2352") return sector_layout{2352, 16};
  if (m == "MODE2/2352") return sector_layout{2352, 24};
  if (m == "MODE2/2336") return sector_layout{2336, 8};
  return std::nullopt;
}

// The one .bin of dir (any letter case), when there is exactly one.
std::optional<fs::path> lone_bin(const fs::path& dir) {
  std::error_code ec;
  std::optional<fs::path> found;
  int count = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (upper(it->path().extension().string()) == ".BIN") {
      found = it->path();
      ++count;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

std::optional<cue_track> parse_cue(std::FILE* f, const fs::path& cue) {
  std::string text(max_cue_size + 1, '\0');
  if (!seek64(f, 0)) return std::nullopt;
  text.resize(std::fread(text.data(), 1, text.size(), f));
  if (text.size() > max_cue_size || text.find('\0') != std::string::npos) return std::nullopt;

  std::string file;
  std::optional<cue_track> track;
  bool in_data_track = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find_first_of("\r\n", at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) continue;
    const std::size_t kw_end = line.find_first_of(" \t", p);
    const std::string keyword = upper(line.substr(p, kw_end - p));
    const std::string rest = kw_end == std::string::npos ? "" : line.substr(kw_end + 1);
    if (keyword == "FILE") {
      if (track) break;  // the data track's file has ended
      const std::size_t q = rest.find('"');
      if (q != std::string::npos) {
        const std::size_t q2 = rest.find('"', q + 1);
        if (q2 == std::string::npos) return std::nullopt;
        file = rest.substr(q + 1, q2 - q - 1);
      } else {
        const std::size_t b = rest.find_first_not_of(" \t");
        if (b == std::string::npos) return std::nullopt;
        file = rest.substr(b, rest.find_first_of(" \t", b) - b);
      }
    } else if (keyword == "TRACK") {
      if (track) break;  // the first data track has been found
      char mode[32] = {};
      unsigned number = 0;
      if (std::sscanf(rest.c_str(), "%u %31s", &number, mode) != 2) return std::nullopt;
      const std::optional<sector_layout> l = cue_mode(mode);
      if (l && !file.empty()) {
        track = cue_track{file, *l, 0};
        in_data_track = true;
      }
    } else if (keyword == "INDEX" && in_data_track) {
      unsigned index = 0, mm = 0, ss = 0, ff = 0;
      if (std::sscanf(rest.c_str(), "%u %u:%u:%u", &index, &mm, &ss, &ff) == 4 && index == 1) {
        track->base = (std::uint64_t{mm} * 60 * 75 + ss * 75 + ff) * track->layout.size;
      }
    }
  }
  if (!track) return std::nullopt;
  const fs::path dir = cue.parent_path();
  fs::path bin = dir / track->file;
  std::error_code ec;
  if (!fs::is_regular_file(bin, ec)) {
    const std::optional<fs::path> lone = lone_bin(dir.empty() ? fs::path(".") : dir);
    if (!lone) return std::nullopt;
    bin = *lone;
  }
  track->file = bin;
  return track;
}

}  // namespace

arc_file image_open(const fs::path& image, const std::vector<std::string>& parts) {
  arc_file a;
  file_ptr f(std::fopen(image.string().c_str(), "rb"));
  if (!f) return a;
  std::uint64_t base = 0;
  std::optional<sector_layout> layout = find_layout(f.get(), 0, std::nullopt);
  if (!layout) {
    const std::optional<cue_track> cue = parse_cue(f.get(), image);
    if (!cue) return a;
    f.reset(std::fopen(cue->file.string().c_str(), "rb"));
    if (!f) return a;
    base = cue->base;
    layout = find_layout(f.get(), base, cue->layout);
    if (!layout) return a;
  }
  const image_view v{f.get(), base, *layout};
  std::optional<dir_record> at = root_directory(v);
  for (std::size_t i = 0; at && i < parts.size(); ++i) {
    if (!at->directory) return a;
    at = find_in(v, *at, parts[i]);
  }
  if (!at || at->directory) return a;
  a.f = std::move(f);
  a.in_image = true;
  a.base = base;
  a.layout = *layout;
  a.extent = at->extent;
  a.length = at->length;
  return a;
}
