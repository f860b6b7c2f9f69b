#include "disc/chd/chd.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/errormes.h"
#include "base/magic.h"
#include "disc/cd_sector.h"
#include "disc/chd/chd_format.h"
#include "disc/chd/chd_hunk.h"
#include "disc/chd/chd_map.h"
#include "disc/chd/codecs.h"
#include "disc/chd/decode_ahead.h"
#include "disc/chd/hunk_ends.h"

namespace {

// What the header says of the hunks and where the map and the metadata are.
struct chd_header {
  std::array<const chd_codec*, 4> codecs{};
  bool compressed = false;    // a codec is named: the map is compressed, the hunks carry CRCs
  std::uint64_t logical = 0;  // bytes the hunks hold
  std::uint64_t map_at = 0;
  std::uint64_t meta_at = 0;
  std::uint32_t hunk_size = 0;
  std::uint32_t unit_size = 0;
  std::uint32_t hunks = 0;
};

// Reads and checks the header. Returns 0; -201 with *cause set for a header this reader
// cannot use; the status of a read that failed, *cause then being cause_damaged_header.
std::int32_t read_header(byte_source& image, chd_header* out, const char** cause) {
  std::uint8_t h[chd_header_size];
  const std::int32_t r = chd_read_exact(image, 0, h, chd_header_size);
  *cause = cause_damaged_header;
  if (r != 0) return r;
  if (!magic_at(h, chd_header_size, chd_magic) || get_be32(h + 8) != chd_header_size) {
    return err_not_found;
  }
  if (get_be32(h + 12) != 5) {
    *cause = cause_other_version;
    return err_not_found;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t tag = get_be32(h + 16 + 4 * i);
    out->codecs[i] = chd_codec_of(tag);
    if (tag != 0) out->compressed = true;
    if (tag != 0 && out->codecs[i] == nullptr) {
      // The note names the codec, as far as its four bytes are letters to show. Files are
      // opened one at a time, on the reader's thread.
      static char unknown[80];
      char name[5] = {};
      for (std::size_t k = 0; k < 4; ++k) {
        const std::uint8_t c = h[16 + 4 * i + k];
        name[k] = c >= 0x21 && c < 0x7F ? static_cast<char>(c) : '?';
      }
      std::snprintf(unknown, sizeof unknown, "%s (%s)", cause_unknown_codec, name);
      *cause = unknown;
      return err_not_found;
    }
  }
  const std::uint64_t logical = out->logical = get_be64(h + 32);
  out->map_at = get_be64(h + 40);
  out->meta_at = get_be64(h + 48);
  out->hunk_size = get_be32(h + 56);
  out->unit_size = get_be32(h + 60);
  const std::uint32_t hunk_size = out->hunk_size;
  if (out->unit_size != chd_frame_size || hunk_size == 0 || hunk_size % chd_frame_size != 0 ||
      hunk_size > chd_max_hunk_size) {
    return err_not_found;
  }
  // No CD holds more, and so no hunk count, map or track of a file that can be read
  // is larger than those of the longest CD.
  if (logical > chd_max_frames * chd_frame_size) return err_not_found;
  const std::uint64_t hunks = logical / hunk_size + (logical % hunk_size != 0);
  if (hunks == 0) return err_not_found;
  for (std::size_t i = 0; i < 20; ++i) {
    if (h[104 + i] != 0) {
      *cause = cause_needs_parent;
      return err_not_found;
    }
  }
  out->hunks = static_cast<std::uint32_t>(hunks);
  return 0;
}

// Where the 2048 user bytes lie in a 2352-byte sector, by the track type.
bool user_data_at(const std::string& type, std::uint32_t* at) {
  const std::pair<const char*, std::uint32_t> types[] = {{"MODE1", 0},       {"MODE1_RAW", 16},
                                                         {"MODE2_RAW", 24},  {"MODE2", 8},
                                                         {"MODE2_FORM1", 0}, {"MODE2_FORM_MIX", 8}};
  for (const auto& [name, offset] : types) {
    if (type == name) {
      *at = offset;
      return true;
    }
  }
  return false;
}

struct track {
  std::uint32_t number;
  std::string type;
  std::uint32_t frames;
  std::uint32_t pregap;
  bool pregap_stored;
};

// The value of KEY:value in a track's text.
std::string field(const std::string& text, const char* key) {
  const std::string k = std::string(key) + ":";
  std::size_t at = 0;
  while ((at = text.find(k, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == ' ') break;
    ++at;
  }
  if (at == std::string::npos) return {};
  const std::size_t from = at + k.size();
  return text.substr(from, text.find(' ', from) - from);
}

bool number(const std::string& s, std::uint32_t* v) {
  if (s.empty() || s.size() > 9) return false;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *v = n;
  return true;
}

std::int32_t read_tracks(byte_source& f, std::uint64_t at, std::vector<track>* tracks,
                         const char** cause) {
  for (std::uint32_t n = 0; at != 0; ++n) {
    if (n == chd_max_metadata_entries) {
      *cause = cause_damaged_metadata;
      return err_not_found;
    }
    std::uint8_t head[16];
    const std::int32_t r = chd_read_exact(f, at, head, sizeof head);
    if (r != 0) {
      *cause = cause_damaged_metadata;
      return r;
    }
    const std::uint32_t tag = get_be32(head);
    const std::uint32_t length = get_be24(head + 5);
    const std::uint64_t next = get_be64(head + 8);
    const bool cht2 = tag == 0x43485432, chtr = tag == 0x43485452;
    if ((cht2 || chtr) && length <= chd_max_metadata_length) {
      std::string text(length, '\0');
      const std::int32_t t =
          chd_read_exact(f, at + sizeof head, reinterpret_cast<std::uint8_t*>(text.data()), length);
      if (t != 0) {
        *cause = cause_damaged_metadata;
        return t;
      }
      text.resize(std::strlen(text.c_str()));
      track tr{};
      if (!number(field(text, "TRACK"), &tr.number) || !number(field(text, "FRAMES"), &tr.frames)) {
        *cause = cause_damaged_track;
        return err_not_found;
      }
      tr.type = field(text, "TYPE");
      if (cht2) {
        number(field(text, "PREGAP"), &tr.pregap);
        tr.pregap_stored = field(text, "PGTYPE").starts_with("V");
      }
      tracks->push_back(tr);
    }
    // The list goes forwards only, so it ends.
    if (next != 0 && next <= at) {
      *cause = cause_damaged_metadata;
      return err_not_found;
    }
    at = next;
  }
  std::sort(tracks->begin(), tracks->end(),
            [](const track& a, const track& b) { return a.number < b.number; });
  return 0;
}

// Where the data track lies among the frames of the file.
struct data_track {
  std::uint64_t first_frame;
  std::uint32_t frames;
  std::uint32_t data_at;  // where its 2048 user bytes are in a 2352-byte sector
};

// The first data track among tracks, cut to the frames the hunks hold: a track that runs
// past them is a disc that ends early, so that a file past its end is a read error, never
// zeros. False when there is none.
bool first_data_track(const std::vector<track>& tracks, std::uint64_t logical, data_track* out) {
  const std::uint64_t held = logical / chd_frame_size;
  std::uint64_t frame = 0;
  for (const track& t : tracks) {
    std::uint32_t at = 0;
    if (t.type != "AUDIO" && user_data_at(t.type, &at)) {
      const std::uint32_t skip = t.pregap_stored ? std::min(t.pregap, t.frames) : 0;
      data_track d{frame + skip, t.frames - skip, at};
      if (d.first_frame >= held) {
        d.frames = 0;
      } else if (d.frames > held - d.first_frame) {
        d.frames = static_cast<std::uint32_t>(held - d.first_frame);
      }
      *out = d;
      return true;
    }
    // Every track takes a whole number of 4-frame groups.
    frame += (std::uint64_t{t.frames} + 3) / 4 * 4;
  }
  return false;
}

class chd_disc final : public sector_source {
 public:
  chd_disc(chd_file f, data_track track, std::uint32_t workers)
      : f_(std::move(f)),
        track_(track),
        hunks_(static_cast<std::uint32_t>(f_.map.size()), f_.hunk_size, workers,
               [this] { return chd_hunk_decoder(f_, file_lock_); }) {}

  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    return read_to(lba, count, out, std::uint64_t{lba} + count);
  }
  std::int32_t read_first_part(std::uint32_t lba, std::uint32_t count, std::uint8_t* out,
                               std::uint64_t until) override {
    return read_to(lba, count, out, std::max(until, std::uint64_t{lba} + count));
  }

  // Why the last read failed, where a frame's check did; a hunk that fails says nothing.
  std::string fault() const override { return fault_; }

 private:
  // Reads count sectors from lba, for a read that goes on to sector until.
  std::int32_t read_to(std::uint32_t lba, std::uint32_t count, std::uint8_t* out,
                       std::uint64_t until) {
    if (out == nullptr || count > sector_max_run) return err_argument;
    std::uint32_t done = 0;
    std::uint64_t held = UINT64_MAX;  // the hunk whose bytes are at hand
    const std::uint8_t* bytes = nullptr;
    const std::uint32_t last = last_hunk(until);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t sector = std::uint64_t{lba} + k;
      if (sector >= track_.frames) break;  // past the track: the disc ends there
      const std::uint64_t frame = track_.first_frame + sector;
      const std::uint64_t hunk = frame / f_.frames_per_hunk;
      if (hunk >= f_.map.size()) break;
      if (hunk != held) {
        // Each hunk is asked for once a read, with how far the read goes on.
        const std::int32_t r = hunks_.get(static_cast<std::uint32_t>(hunk), &bytes, last);
        if (r != 0) {
          fault_.clear();
          return r;
        }
        held = hunk;
      }
      // A raw frame is checked and mended as a raw image's sector is; an uncompressed CHD
      // has no hunk CRC, and the CD codecs rebuild sync and parity but keep the EDC.
      const std::uint64_t in_hunk = (frame % f_.frames_per_hunk) * chd_frame_size;
      const std::int32_t r =
          cd_user_bytes(bytes + in_hunk, track_.data_at, static_cast<std::uint32_t>(sector), false,
                        out + done, &fault_);
      if (r < 0) return r;
      done += sector_user_size;
    }
    return static_cast<std::int32_t>(done);
  }

  // The hunk of the last sector of the track that a read up to sector until takes.
  std::uint32_t last_hunk(std::uint64_t until) const {
    const std::uint64_t end = std::min<std::uint64_t>(until, track_.frames);
    if (end == 0) return 0;
    return static_cast<std::uint32_t>((track_.first_frame + end - 1) / f_.frames_per_hunk);
  }

  const chd_file f_;
  std::mutex file_lock_;  // one decoder reads the file at a time
  const data_track track_;
  std::string fault_;   // why the last read failed, where a frame's check did
  decode_ahead hunks_;  // last: its workers stop before the rest goes
};

}  // namespace

std::int32_t chd_open(source_ptr image, sectors_ptr* out, const char** cause,
                      std::uint32_t workers) {
  const char* ignored = nullptr;
  if (cause == nullptr) cause = &ignored;
  if (!image || out == nullptr) return err_argument;
  chd_header head;
  std::int32_t r = read_header(*image, &head, cause);
  if (r != 0) return r;

  // The tracks first: the map is kept only as far as the data track goes.
  std::vector<track> tracks;
  r = read_tracks(*image, head.meta_at, &tracks, cause);
  if (r != 0) return r;
  data_track data{};
  if (!first_data_track(tracks, head.logical, &data)) {
    *cause = cause_no_data_track;
    return err_not_found;
  }

  chd_file f;
  f.codecs = head.codecs;
  f.hunk_size = head.hunk_size;
  f.frames_per_hunk = head.hunk_size / chd_frame_size;
  f.has_crc = head.compressed;
  // The track lies inside the logical size, so its hunks are among the file's.
  const std::uint64_t end = data.first_frame + data.frames;
  const map_place place{
      head.map_at,
      head.hunks,
      data.frames == 0 ? 0u : static_cast<std::uint32_t>((end - 1) / f.frames_per_hunk + 1),
      head.hunk_size,
      head.unit_size,
      image->size()};
  r = head.compressed ? chd_read_compressed_map(*image, place, &f.map, cause)
                      : chd_read_plain_map(*image, place, &f.map, cause);
  if (r != 0) return r;
  f.file = std::move(image);
  const std::uint32_t per_hunk = f.frames_per_hunk;
  const auto phase = static_cast<std::uint32_t>(data.first_frame % per_hunk);
  *out = keep_hunk_ends(std::make_unique<chd_disc>(std::move(f), data, workers), data.frames,
                        per_hunk, phase);
  *cause = nullptr;
  return 0;
}
