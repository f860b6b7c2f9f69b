#include "disc/mds.h"

#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace {

namespace fs = std::filesystem;

constexpr char cause_damaged[] = "a damaged Media Descriptor file";
constexpr char cause_version_2[] =
    "a Media Descriptor file of version 2, which is encrypted: convert it first";
constexpr char cause_other_version[] = "a Media Descriptor file of another version than 1";
constexpr char cause_no_data_track[] = "a Media Descriptor image without a data track: a music CD?";

constexpr std::uint32_t header_size = 0x54;  // up to the first session block's offset
constexpr std::uint32_t session_size = 24;
constexpr std::uint32_t block_size = 80;
constexpr std::uint32_t footer_size = 16;
constexpr std::uint8_t mode_audio = 9;
constexpr std::string_view own_name = "*.MDF";

// Reads exactly n bytes at offset, an offset the file itself claims: -201 where they would
// lie past its end, found before anything is read there where its size is known, and
// otherwise by the read that comes short; 0; -601.
std::int32_t read_claimed(byte_source& f, std::uint64_t offset, std::uint8_t* buf,
                          std::uint32_t n) {
  const std::uint64_t size = f.size();
  if (size != src_size_unknown && (offset > size || n > size - offset)) return err_not_found;
  const std::int32_t got = f.read(offset, buf, n);
  if (got < 0) return got;
  return static_cast<std::uint32_t>(got) == n ? 0 : err_not_found;
}

// The UTF-16LE text of the n bytes at s, up to its first NUL, as UTF-8: none where no NUL
// ends it or it holds a surrogate without its pair.
std::optional<std::string> utf16_name(const std::uint8_t* s, std::uint32_t n) {
  std::string out;
  for (std::uint32_t i = 0; n - i >= 2; i += 2) {
    std::uint32_t c = get_le16(s + i);
    if (c == 0) return out;
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (n - i < 4) return std::nullopt;
      const std::uint32_t low = get_le16(s + i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return std::nullopt;
}

// The data file's name from the footer at footer_at.
std::int32_t read_name(byte_source& mds, std::uint64_t footer_at, std::string* name) {
  std::uint8_t footer[footer_size];
  std::int32_t r = read_claimed(mds, footer_at, footer, footer_size);
  if (r != 0) return r;
  const std::uint32_t name_at = get_le32(footer);
  const bool wide = get_le32(footer + 4) == 1;
  // The name runs to its NUL, which must come before the file's end and mds_max_name.
  std::uint32_t n = mds_max_name;
  const std::uint64_t size = mds.size();
  if (size != src_size_unknown) {
    if (name_at >= size) return err_not_found;
    if (size - name_at < n) n = static_cast<std::uint32_t>(size - name_at);
  }
  std::array<std::uint8_t, mds_max_name> bytes;
  const std::int32_t got = mds.read(name_at, bytes.data(), n);
  if (got < 0) return got;
  n = static_cast<std::uint32_t>(got);
  if (wide) {
    const std::optional<std::string> text = utf16_name(bytes.data(), n);
    if (!text) return err_not_found;
    // In UTF-8 a name may take half as much room again as in UTF-16: one that no longer
    // fits is no path the tool can make either.
    *name = text->size() < mds_max_name ? *text : std::string(own_name);
    return 0;
  }
  std::uint32_t end = 0;
  while (end < n && bytes[end] != 0) ++end;
  if (end == n) return err_not_found;
  name->assign(reinterpret_cast<const char*>(bytes.data()), end);
  // A name in a code page of Windows, not UTF-8, is no path the tool can make: the data
  // file is then looked for under the .mds's own name.
  for (std::uint32_t i = 0; i < end;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_length(bytes.data() + i, end - i);
    if (len == 0) {
      *name = own_name;
      break;
    }
    i += static_cast<std::uint32_t>(len);
  }
  return 0;
}

// The data track of the track block b, in the session that ends at session_end.
std::int32_t read_track(byte_source& mds, const std::uint8_t* b, std::int32_t session_end,
                        mds_track* out) {
  data_track t;
  t.sector_size = get_le16(b + 16);
  if (t.sector_size != 2048 && t.sector_size != 2336 && t.sector_size != 2352 &&
      t.sector_size != 2448) {
    return err_not_found;
  }
  if (get_le32(b + 48) == 0) return err_not_found;  // no data file holds the track
  const std::uint8_t mode = b[0] & 0x0F;
  t.mode = mode == 0xA ? 1 : mode >= 0xB && mode <= 0xD ? 2 : 0;
  t.lba = get_le32(b + 36);
  t.offset = get_le32(b + 40) | std::uint64_t{get_le32(b + 44)} << 32;
  t.sectors = data_track_open_end;
  if (const std::uint32_t extra_at = get_le32(b + 12); extra_at != 0) {
    std::uint8_t extra[8];
    const std::int32_t r = read_claimed(mds, extra_at, extra, sizeof extra);
    if (r != 0) return r;
    t.sectors = get_le32(extra + 4);
  } else if (session_end > 0 && static_cast<std::uint32_t>(session_end) > t.lba) {
    // No length of its own: the track runs to its session's lead-out.
    t.sectors = static_cast<std::uint32_t>(session_end) - t.lba;
  }
  const std::int32_t r = read_name(mds, get_le32(b + 52), &out->file);
  if (r != 0) return r;
  out->track = t;
  return 0;
}

}  // namespace

std::int32_t mds_parse(byte_source& mds, mds_track* out, const char** cause) {
  if (out == nullptr) return err_argument;
  std::uint8_t head[header_size];
  const std::int32_t got = mds.read(0, head, header_size);
  if (got < 0) return got;
  if (!magic_at(head, static_cast<std::uint32_t>(got), mds_magic)) return err_not_found;
  const auto refuse = [&](std::int32_t r, const char* why) {
    if (r == err_not_found && cause != nullptr) *cause = why;
    return r;
  };
  if (static_cast<std::uint32_t>(got) < header_size) return refuse(err_not_found, cause_damaged);
  if (head[16] == 2) return refuse(err_not_found, cause_version_2);
  if (head[16] != 1) return refuse(err_not_found, cause_other_version);
  const std::uint32_t sessions = get_le16(head + 20);
  if (sessions == 0 || sessions > mds_max_sessions) return refuse(err_not_found, cause_damaged);
  const std::uint64_t sessions_at = get_le32(head + 0x50);
  bool tracks = false;
  for (std::uint32_t s = 0; s < sessions; ++s) {
    std::uint8_t session[session_size];
    std::int32_t r =
        read_claimed(mds, sessions_at + std::uint64_t{s} * session_size, session, session_size);
    if (r != 0) return refuse(r, cause_damaged);
    const auto session_end = static_cast<std::int32_t>(get_le32(session + 4));
    const std::uint64_t blocks_at = get_le32(session + 20);
    for (std::uint32_t k = 0; k < session[10]; ++k) {
      std::uint8_t block[block_size];
      r = read_claimed(mds, blocks_at + std::uint64_t{k} * block_size, block, block_size);
      if (r != 0) return refuse(r, cause_damaged);
      if (block[4] < 1 || block[4] > 99) continue;  // the lead-in's
      tracks = true;
      if ((block[0] & 0x0F) == mode_audio) continue;
      return refuse(read_track(mds, block, session_end, out), cause_damaged);
    }
  }
  return refuse(err_not_found, tracks ? cause_no_data_track : cause_damaged);
}

namespace {

// The data file that name (from the .mds at path) stands for; the .mds's own name with
// .mdf where it is not there, as after the files were renamed.
std::optional<fs::path> data_file(const fs::path& path, const std::string& name) {
  if (ascii_upper(name) != own_name) {
    const fs::path named = path.parent_path() / path_of(name);
    std::error_code ec;
    if (fs::is_regular_file(named, ec)) return named;
  }
  return data_track_sibling(path, ".mdf");
}

}  // namespace

std::int32_t mds_open(const fs::path& path, byte_source& mds, sectors_ptr* out, std::string* why) {
  if (out == nullptr || why == nullptr) return err_argument;
  mds_track t;
  const char* refusal = nullptr;
  const std::int32_t parsed = mds_parse(mds, &t, &refusal);
  if (parsed == err_not_found && refusal == nullptr) return 1;
  if (parsed != 0) {
    *why = parsed == err_read ? mds.fault() : refusal;
    return parsed;
  }
  std::string name = t.file;
  if (ascii_upper(name) == own_name) {
    fs::path own = path.filename();
    own.replace_extension(".mdf");
    name = path_text(own);
  }
  const std::optional<fs::path> found = data_file(path, t.file);
  if (!found) {
    *why = "a Media Descriptor image whose " + name + " is not there";
    return err_not_found;
  }
  return data_track_open(*found, t.track, "a Media Descriptor image", ".mds", out, why);
}

std::int32_t mds_files(const fs::path& path, std::vector<fs::path>* files) {
  if (files == nullptr) return err_argument;
  const source_ptr mds = file_source(path);
  if (!mds) return err_not_found;
  mds_track t;
  const char* refusal = nullptr;
  const std::int32_t parsed = mds_parse(*mds, &t, &refusal);
  if (parsed == err_read) return parsed;
  if (parsed != 0 && refusal == nullptr) return err_not_found;
  const std::optional<fs::path> found =
      data_file(path, parsed == 0 ? t.file : std::string(own_name));
  files->clear();
  if (found) files->push_back(*found);
  return 0;
}
