#include "disc/chd/chd.h"

#include <zlib.h>

// Debian's liblzma and libFLAC where it has them; for the Windows program, which they are
// not built for, the LZMA SDK's decoder sources and the tool's own FLAC decoder.
#ifdef QF_LIBLZMA
#include <lzma.h>
#else
extern "C" {
#include <LzmaDec.h>
}
#endif
#include "disc/chd/bit_reader.h"
#include "disc/chd/decode_ahead.h"
#include "disc/chd/flac.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/errormes.h"
#include "disc/cd_sector.h"

namespace {

constexpr std::uint32_t header_size = 124;
constexpr std::uint32_t frame_size = 2448;  // a CD frame: 2352 sector bytes, 96 subcode
constexpr std::uint32_t sector_size = 2352;
constexpr std::uint32_t subcode_size = 96;
// Bounds that no CD needs to pass: a larger value is damage, and is never allocated.
constexpr std::uint32_t max_hunk_size = 1u << 20;
constexpr std::uint64_t max_hunks = 1u << 20;
constexpr std::uint32_t max_metadata_entries = 256;
constexpr std::uint32_t max_metadata_length = 4096;

// How a hunk is stored, as the map says.
enum : std::uint8_t {
  kind_codec0 = 0,  // 0 to 3: compressed with the codec of that slot
  kind_none = 4,    // stored as it is
  kind_self = 5,    // the same bytes as another hunk of this file
  kind_parent = 6,  // in the parent file
  kind_rle_small = 7,
  kind_rle_large = 8,
  kind_self_0 = 9,
  kind_self_1 = 10,
  kind_parent_self = 11,
  kind_parent_0 = 12,
  kind_parent_1 = 13,
  kind_zeros = 14,  // this reader's own: an uncompressed map's empty entry
};

struct map_entry {
  std::uint8_t kind;
  std::uint32_t length;
  std::uint64_t offset;  // a file offset, or the hunk copied
  std::uint16_t crc;
};

// Reads exactly n bytes at offset: 0, -201 when the file ends first, -601.
std::int32_t read_exact(byte_source& f, std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
  if (n == 0) return 0;  // an empty vector may have no buffer at all
  const std::int32_t got = f.read(offset, buf, n);
  if (got < 0) return got;
  return static_cast<std::uint32_t>(got) == n ? 0 : err_not_found;
}

// A canonical Huffman code of `symbols` symbols and codes of at most `max_bits` bits, with
// the codes handed out from the longest length down.
template <std::uint32_t symbols, std::uint32_t max_bits>
class huffman_code {
 public:
  // Builds the decoding table from the code lengths (0 for an unused symbol). False where
  // they are too long or give more codes than the lengths have room for.
  bool assign(const std::array<std::uint8_t, symbols>& lengths) {
    std::array<std::uint32_t, max_bits + 1> start{};
    std::array<std::uint32_t, max_bits + 1> count{};
    for (const std::uint8_t l : lengths) {
      if (l > max_bits) return false;
      ++count[l];
    }
    std::uint32_t cur = 0;
    for (std::uint32_t len = max_bits; len >= 1; --len) {
      const std::uint32_t next = (cur + count[len]) >> 1;
      start[len] = cur;
      cur = next;
    }
    table_.fill(none);
    for (std::uint32_t s = 0; s < symbols; ++s) {
      const std::uint32_t len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t code = start[len]++;
      if (code >= (1u << len)) return false;
      const std::uint32_t shift = max_bits - len;
      for (std::uint32_t k = code << shift; k < (code + 1) << shift; ++k) {
        if (table_[k] != none) return false;  // two codes overlap
        table_[k] = static_cast<std::uint16_t>(s | len << 11);
      }
    }
    return true;
  }
  // The next symbol, or `symbols` for a code that names none.
  std::uint32_t decode(bit_reader& in) const {
    const std::uint16_t e = table_[in.peek(max_bits)];
    if (e == none) return symbols;
    in.skip(e >> 11);
    return e & 0x7FFu;
  }

 private:
  static_assert(symbols <= 0x7FF && max_bits <= 16);
  static constexpr std::uint16_t none = 0xFFFF;
  std::array<std::uint16_t, std::size_t{1} << max_bits> table_{};
};

// The map's code: 16 symbols of at most 8 bits, the lengths sent 4 bits each with an
// escape for repeats. False for a damaged table.
bool map_code_import(bit_reader& in, huffman_code<16, 8>* code) {
  std::array<std::uint8_t, 16> lengths{};
  std::uint32_t n = 0;
  while (n < 16) {
    std::uint32_t len = in.read(4);
    if (len != 1) {
      lengths[n++] = static_cast<std::uint8_t>(len);
      continue;
    }
    len = in.read(4);
    if (len == 1) {
      lengths[n++] = 1;
      continue;
    }
    const std::uint32_t repeat = in.read(4) + 3;
    if (repeat > 16 - n) return false;
    for (std::uint32_t k = 0; k < repeat; ++k) lengths[n++] = static_cast<std::uint8_t>(len);
  }
  return code->assign(lengths) && !in.overrun();
}

// The huff codec's code: 256 byte values of at most 16 bits. Its lengths are themselves
// Huffman-coded, by a small code of 24 symbols (0 a repeat of the last length, v a length
// of v - 1) whose own lengths come first, 3 bits each.
bool byte_code_import(bit_reader& in, huffman_code<256, 16>* code) {
  std::array<std::uint8_t, 24> small_lengths{};
  small_lengths[0] = static_cast<std::uint8_t>(in.read(3));
  const std::uint32_t start = in.read(3) + 1;
  std::uint32_t last = 0;
  for (std::uint32_t i = 1; i < 24; ++i) {
    // From the first symbol sent on, until a 7 ends the list.
    if (i < start || last == 7) continue;
    last = in.read(3);
    small_lengths[i] = static_cast<std::uint8_t>(last == 7 ? 0 : last);
  }
  huffman_code<24, 6> small;
  if (!small.assign(small_lengths)) return false;
  std::array<std::uint8_t, 256> lengths{};
  std::uint32_t n = 0;
  std::uint8_t prev = 0;
  while (n < 256) {
    const std::uint32_t v = small.decode(in);
    if (v >= 24 || in.overrun()) return false;
    if (v != 0) {
      prev = static_cast<std::uint8_t>(v - 1);
      lengths[n++] = prev;
      continue;
    }
    // A run of the last length: 2 to 8 times, or, after a 7, 9 and 8 bits more.
    std::uint32_t repeat = in.read(3) + 2;
    if (repeat == 9) repeat += in.read(8);
    if (repeat > 256 - n) return false;
    for (std::uint32_t k = 0; k < repeat; ++k) lengths[n++] = prev;
  }
  return code->assign(lengths) && !in.overrun();
}

// Raw deflate of exactly n bytes. Returns the compressed bytes used, or -1.
std::int64_t inflate_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                           std::uint32_t n) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = len;
  z.next_out = out;
  z.avail_out = n;
  int r = Z_OK;
  while (r == Z_OK && z.avail_out > 0) r = inflate(&z, Z_FINISH);
  const bool ok = z.avail_out == 0 && (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
  const std::int64_t used = static_cast<std::int64_t>(len - z.avail_in);
  inflateEnd(&z);
  return ok ? used : -1;
}

// The dictionary the reference encoder picks at level 9 for n bytes of data.
std::uint32_t lzma_dictionary(std::uint32_t n) {
  for (std::uint32_t i = 11; i <= 30; ++i) {
    if (n <= (2u << i)) return 2u << i;
    if (n <= (3u << i)) return 3u << i;
  }
  return 1u << 26;
}

// Raw LZMA1 (lc 3, lp 0, pb 2, no end marker) of exactly n bytes.
#ifndef QF_LIBLZMA
void* sdk_alloc(void*, size_t size) {
  return std::malloc(size);
}
void sdk_free(void*, void* p) {
  std::free(p);
}

bool lzma_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out, std::uint32_t n,
                std::uint32_t dict_for) {
  const std::uint32_t dict = lzma_dictionary(dict_for);
  const Byte props[5] = {(2 * 5 + 0) * 9 + 3, static_cast<Byte>(dict), static_cast<Byte>(dict >> 8),
                         static_cast<Byte>(dict >> 16), static_cast<Byte>(dict >> 24)};
  ISzAlloc alloc = {sdk_alloc, sdk_free};
  SizeT out_len = n;
  SizeT in_len = len;
  ELzmaStatus status;
  const SRes r =
      LzmaDecode(out, &out_len, src, &in_len, props, 5, LZMA_FINISH_ANY, &status, &alloc);
  return r == SZ_OK && out_len == n;
}
#else
bool lzma_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out, std::uint32_t n,
                std::uint32_t dict_for) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 9) != 0) return false;
  opt.dict_size = lzma_dictionary(dict_for);
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  s.next_in = src;
  s.avail_in = len;
  s.next_out = out;
  s.avail_out = n;
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK && s.avail_out > 0 && s.avail_in > 0) r = lzma_code(&s, LZMA_RUN);
  if (r == LZMA_OK && s.avail_out > 0) r = lzma_code(&s, LZMA_FINISH);
  const bool ok = s.avail_out == 0 && (r == LZMA_OK || r == LZMA_STREAM_END);
  lzma_end(&s);
  return ok;
}
#endif

// The FLAC frames of a hunk: libFLAC where Debian has it, else the tool's own decoder.
std::int32_t flac_exact(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                        std::uint32_t n, [[maybe_unused]] std::uint32_t block) {
#ifdef QF_LIBFLAC
  return flac_decode_libflac(src, len, out, n, block);
#else
  return flac_decode(src, len, out, n);
#endif
}

enum class codec { none, cdlz, cdzl, cdfl, zlib, lzma, flac, huff };

codec codec_of(std::uint32_t tag) {
  switch (tag) {
    case 0x63646C7A:
      return codec::cdlz;  // "cdlz"
    case 0x63647A6C:
      return codec::cdzl;  // "cdzl"
    case 0x6364666C:
      return codec::cdfl;  // "cdfl"
    case 0x7A6C6962:
      return codec::zlib;  // "zlib"
    case 0x6C7A6D61:
      return codec::lzma;  // "lzma"
    case 0x666C6163:
      return codec::flac;  // "flac"
    case 0x68756666:
      return codec::huff;  // "huff"
    default:
      return codec::none;
  }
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

// What the decoders of a CHD share. Fixed once the file is open, but for the file itself,
// which one decoder reads at a time.
struct chd_file {
  source_ptr file;
  std::mutex file_lock;
  std::array<codec, 4> codecs{};
  std::uint32_t hunk_size = 0;
  std::uint32_t frames_per_hunk = 0;
  std::vector<map_entry> map;
  bool has_crc = true;  // stored hunks of an uncompressed CHD carry no CRC
};

// Decodes hunks of a CHD, with buffers of its own: one for the reader, one for each worker.
class chd_decoder final : public hunk_decoder {
 public:
  explicit chd_decoder(chd_file& f)
      : f_(f),
        hunk_size_(f.hunk_size),
        frames_per_hunk_(f.frames_per_hunk),
        compressed_(hunk_size_ + 1024),
        sectors_(std::size_t{frames_per_hunk_} * sector_size),
        subcode_(std::size_t{frames_per_hunk_} * subcode_size) {}

  std::int32_t decode(std::uint32_t h, std::uint8_t* out) override {
    out_ = out;
    const std::vector<map_entry>& map_ = f_.map;
    // A copy of a copy is followed only backwards, so the chain ends.
    std::uint32_t at = h;
    while (map_[at].kind == kind_self) {
      const std::uint64_t to = map_[at].offset;
      if (to >= at) return err_read;
      at = static_cast<std::uint32_t>(to);
    }
    const map_entry& e = map_[at];
    std::int32_t r = 0;
    if (e.kind == kind_zeros) {
      std::memset(out_, 0, hunk_size_);
      return 0;
    }
    if (e.kind == kind_none) {
      r = read_file(e.offset, out_, hunk_size_);
      if (r != static_cast<std::int32_t>(hunk_size_)) return err_read;
      if (f_.has_crc && crc16_ccitt_false(out_, hunk_size_) != e.crc) return err_read;
      return 0;
    }
    if (e.kind > 3 || f_.codecs[e.kind] == codec::none || e.length > compressed_.size()) {
      return err_read;
    }
    r = read_file(e.offset, compressed_.data(), e.length);
    if (r != static_cast<std::int32_t>(e.length)) return err_read;
    if (!decompress(f_.codecs[e.kind], compressed_.data(), e.length)) return err_read;
    if (crc16_ccitt_false(out_, hunk_size_) != e.crc) return err_read;
    return 0;
  }

  bool decompress(codec c, const std::uint8_t* src, std::uint32_t len) {
    const std::uint32_t f = frames_per_hunk_;
    if (c == codec::zlib) return inflate_exact(src, len, out_, hunk_size_) >= 0;
    if (c == codec::lzma) return lzma_exact(src, len, out_, hunk_size_, hunk_size_);
    if (c == codec::huff) {
      // The code, then one code a byte of the hunk.
      bit_reader in(src, len);
      if (!byte_code_) byte_code_ = std::make_unique<huffman_code<256, 16>>();
      if (!byte_code_import(in, byte_code_.get())) return false;
      for (std::uint32_t i = 0; i < hunk_size_; ++i) {
        const std::uint32_t v = byte_code_->decode(in);
        if (v > 0xFF) return false;
        out_[i] = static_cast<std::uint8_t>(v);
      }
      return !in.overrun();
    }
    if (c == codec::flac) {
      // A byte saying in which order the samples' bytes are, 'L' or 'B', then FLAC frames
      // of the whole hunk, the block the hunk's samples halved until it is at most 2048.
      if (len < 1 || (src[0] != 'L' && src[0] != 'B') || hunk_size_ % 4 != 0) return false;
      std::uint32_t block = hunk_size_ / 4;
      while (block > 2048) block /= 2;
      if (flac_exact(src + 1, len - 1, out_, hunk_size_, block) < 0) return false;
      if (src[0] == 'L') {
        for (std::uint32_t i = 0; i < hunk_size_; i += 2) std::swap(out_[i], out_[i + 1]);
      }
      return true;
    }
    if (c == codec::cdfl) {
      std::uint32_t block = f * sector_size / 4;
      while (block > sector_size) block /= 2;
      const std::int32_t used = flac_exact(src, len, sectors_.data(), f * sector_size, block);
      if (used < 0) return false;
      const auto u = static_cast<std::uint32_t>(used);
      if (inflate_exact(src + u, len - u, subcode_.data(), f * subcode_size) < 0) return false;
      interleave(nullptr);
      return true;
    }
    // cdlz and cdzl: a bitmap of the frames whose sync and parity were taken out, the
    // length of the sector stream, the sector stream, the subcode stream.
    const std::uint32_t bitmap = (f + 7) / 8;
    const std::uint32_t length_bytes = hunk_size_ < 65536 ? 2 : 3;
    if (len < bitmap + length_bytes) return false;
    const std::uint32_t base = length_bytes == 2 ? get_be16(src + bitmap) : get_be24(src + bitmap);
    const std::uint32_t head = bitmap + length_bytes;
    if (base > len - head) return false;
    const bool sectors_ok =
        c == codec::cdlz
            ? lzma_exact(src + head, base, sectors_.data(), f * sector_size, f * sector_size)
            : inflate_exact(src + head, base, sectors_.data(), f * sector_size) >= 0;
    if (!sectors_ok) return false;
    if (inflate_exact(src + head + base, len - head - base, subcode_.data(), f * subcode_size) <
        0) {
      return false;
    }
    interleave(src);
    return true;
  }

  // Frame i of the hunk: sector i, then subcode i; the sectors the bitmap names rebuilt.
  void interleave(const std::uint8_t* bitmap) {
    for (std::uint32_t i = 0; i < frames_per_hunk_; ++i) {
      std::uint8_t* frame = out_ + std::size_t{i} * frame_size;
      std::memcpy(frame, sectors_.data() + std::size_t{i} * sector_size, sector_size);
      std::memcpy(frame + sector_size, subcode_.data() + std::size_t{i} * subcode_size,
                  subcode_size);
      if (bitmap != nullptr && (bitmap[i / 8] >> (i % 8) & 1) != 0) cd_sector_rebuild(frame);
    }
  }

 private:
  std::int32_t read_file(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
    const std::lock_guard<std::mutex> lock(f_.file_lock);
    return f_.file->read(offset, buf, n);
  }

  chd_file& f_;
  const std::uint32_t hunk_size_;
  const std::uint32_t frames_per_hunk_;
  std::uint8_t* out_ = nullptr;
  std::vector<std::uint8_t> compressed_, sectors_, subcode_;
  std::unique_ptr<huffman_code<256, 16>> byte_code_;  // made for the first huff hunk
};

class chd_disc final : public sector_source {
 public:
  std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
    if (out == nullptr || count > sector_max_run) return err_argument;
    std::uint32_t done = 0;
    std::uint64_t held = UINT64_MAX;  // the hunk whose bytes are at hand
    const std::uint8_t* bytes = nullptr;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t sector = std::uint64_t{lba} + k;
      if (sector >= frames_) break;  // past the track: the disc ends there
      const std::uint64_t frame = first_frame_ + sector;
      const std::uint64_t hunk = frame / f.frames_per_hunk;
      if (hunk >= f.map.size()) break;
      if (hunk != held) {
        // Each hunk is asked for once a read: asking also queues the next ones.
        const std::int32_t r = hunks_->get(static_cast<std::uint32_t>(hunk), &bytes);
        if (r != 0) return r;
        held = hunk;
      }
      const std::uint64_t in_hunk = (frame % f.frames_per_hunk) * frame_size + data_at_;
      std::memcpy(out + done, bytes + in_hunk, sector_user_size);
      done += sector_user_size;
      if (!read_[sector]) {
        read_[sector] = true;
        --unread_[hunk];
      }
    }
    return static_cast<std::int32_t>(done);
  }

  void start(bool has_crc, std::uint32_t workers) {
    f.has_crc = has_crc;
    read_.assign(frames_, false);
    unread_.assign(f.map.size(), 0);
    for (std::uint64_t s = 0; s < frames_; ++s) {
      const std::uint64_t hunk = (first_frame_ + s) / f.frames_per_hunk;
      if (hunk < unread_.size()) ++unread_[hunk];
    }
    // A run reads each sector about once: a hunk whose sectors have all been read is not
    // decoded ahead, nor one outside the data track.
    hunks_ = std::make_unique<decode_ahead>(
        static_cast<std::uint32_t>(f.map.size()), f.hunk_size, workers,
        [this] { return std::make_unique<chd_decoder>(f); },
        [this](std::uint32_t h) { return unread_[h] != 0; });
  }

  chd_file f;
  std::uint64_t first_frame_ = 0;
  std::uint32_t frames_ = 0;
  std::uint32_t data_at_ = 0;

 private:
  std::vector<bool> read_;               // for each sector of the track, whether it was read
  std::vector<std::uint32_t> unread_;    // for each hunk, its sectors of the track not read
  std::unique_ptr<decode_ahead> hunks_;  // after f: its workers stop before f goes
};

// Reads the compressed map of hunks hunks.
std::int32_t read_compressed_map(byte_source& f, std::uint64_t at, std::uint32_t hunks,
                                 std::uint32_t hunk_size, std::uint32_t unit_size,
                                 std::vector<map_entry>* map, const char** cause) {
  std::uint8_t head[16];
  std::int32_t r = read_exact(f, at, head, sizeof head);
  if (r != 0) return r;
  const std::uint32_t length = get_be32(head);
  const std::uint64_t first_offset = get_be48(head + 4);
  const std::uint16_t crc = get_be16(head + 10);
  const std::uint32_t length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
    *cause = "a damaged CHD map";
    return err_not_found;
  }
  // Each hunk needs at least a bit of the stream; a longer claim is damage.
  if (length > std::uint64_t{hunks} * 64 + 1024) {
    *cause = "a damaged CHD map";
    return err_not_found;
  }
  std::vector<std::uint8_t> bits(length);
  r = read_exact(f, at + sizeof head, bits.data(), length);
  if (r != 0) return r;
  bit_reader in(bits.data(), length);
  huffman_code<16, 8> code;
  if (!map_code_import(in, &code)) {
    *cause = "a damaged CHD map";
    return err_not_found;
  }
  std::vector<std::uint8_t> kinds(hunks);
  std::uint8_t last = 0;
  std::uint32_t repeat = 0;
  for (std::uint32_t h = 0; h < hunks; ++h) {
    if (repeat > 0) {
      kinds[h] = last;
      --repeat;
      continue;
    }
    const std::uint32_t v = code.decode(in);
    if (v == kind_rle_small) {
      kinds[h] = last;
      repeat = 2 + code.decode(in);
    } else if (v == kind_rle_large) {
      kinds[h] = last;
      repeat = 2 + 16 + (code.decode(in) << 4);
      repeat += code.decode(in);
    } else if (v <= kind_parent_1) {
      kinds[h] = last = static_cast<std::uint8_t>(v);
    } else {
      *cause = "a damaged CHD map";
      return err_not_found;
    }
    if (in.overrun()) break;
  }
  map->assign(hunks, {});
  std::uint64_t offset = first_offset;
  std::uint64_t last_self = 0, last_parent = 0;
  std::vector<std::uint8_t> raw(std::size_t{hunks} * 12);
  for (std::uint32_t h = 0; h < hunks; ++h) {
    map_entry e{kinds[h], 0, 0, 0};
    switch (kinds[h]) {
      case 0:
      case 1:
      case 2:
      case 3:
        e.length = in.read(length_bits);
        e.offset = offset;
        offset += e.length;
        e.crc = static_cast<std::uint16_t>(in.read(16));
        break;
      case kind_none:
        e.length = hunk_size;
        e.offset = offset;
        offset += hunk_size;
        e.crc = static_cast<std::uint16_t>(in.read(16));
        break;
      case kind_self:
        e.offset = last_self = in.read(self_bits);
        break;
      case kind_parent:
        e.offset = last_parent = in.read(parent_bits);
        break;
      case kind_self_0:
        e.kind = kind_self;
        e.offset = last_self;
        break;
      case kind_self_1:
        e.kind = kind_self;
        e.offset = ++last_self;
        break;
      case kind_parent_self:
        e.kind = kind_parent;
        e.offset = last_parent = std::uint64_t{h} * hunk_size / unit_size;
        break;
      case kind_parent_0:
        e.kind = kind_parent;
        e.offset = last_parent;
        break;
      case kind_parent_1:
        e.kind = kind_parent;
        e.offset = ++last_parent;
        break;
      default:
        *cause = "a damaged CHD map";
        return err_not_found;
    }
    std::uint8_t* p = raw.data() + std::size_t{h} * 12;
    p[0] = e.kind;
    for (int k = 0; k < 3; ++k) p[1 + k] = static_cast<std::uint8_t>(e.length >> (16 - 8 * k));
    for (int k = 0; k < 6; ++k) p[4 + k] = static_cast<std::uint8_t>(e.offset >> (40 - 8 * k));
    p[10] = static_cast<std::uint8_t>(e.crc >> 8);
    p[11] = static_cast<std::uint8_t>(e.crc);
    (*map)[h] = e;
  }
  if (in.overrun() || crc16_ccitt_false(raw.data(), raw.size()) != crc) {
    *cause = "a damaged CHD map";
    return err_not_found;
  }
  for (const map_entry& e : *map) {
    if (e.kind == kind_parent) {
      *cause = "a CHD that needs its parent file";
      return err_not_found;
    }
  }
  return 0;
}

std::int32_t read_tracks(byte_source& f, std::uint64_t at, std::vector<track>* tracks,
                         const char** cause) {
  for (std::uint32_t n = 0; at != 0; ++n) {
    if (n == max_metadata_entries) {
      *cause = "damaged CHD metadata";
      return err_not_found;
    }
    std::uint8_t head[16];
    const std::int32_t r = read_exact(f, at, head, sizeof head);
    if (r != 0) {
      *cause = "damaged CHD metadata";
      return r;
    }
    const std::uint32_t tag = get_be32(head);
    const std::uint32_t length = get_be24(head + 5);
    const std::uint64_t next = get_be64(head + 8);
    const bool cht2 = tag == 0x43485432, chtr = tag == 0x43485452;
    if ((cht2 || chtr) && length <= max_metadata_length) {
      std::string text(length, '\0');
      const std::int32_t t =
          read_exact(f, at + sizeof head, reinterpret_cast<std::uint8_t*>(text.data()), length);
      if (t != 0) return t;
      text.resize(std::strlen(text.c_str()));
      track tr{};
      if (!number(field(text, "TRACK"), &tr.number) || !number(field(text, "FRAMES"), &tr.frames)) {
        *cause = "damaged CHD track metadata";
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
      *cause = "damaged CHD metadata";
      return err_not_found;
    }
    at = next;
  }
  std::sort(tracks->begin(), tracks->end(),
            [](const track& a, const track& b) { return a.number < b.number; });
  return 0;
}

}  // namespace

std::int32_t chd_open(source_ptr image, sectors_ptr* out, const char** cause,
                      std::uint32_t workers) {
  const char* ignored = nullptr;
  if (cause == nullptr) cause = &ignored;
  if (!image || out == nullptr) return err_argument;
  std::uint8_t h[header_size];
  std::int32_t r = read_exact(*image, 0, h, header_size);
  *cause = "a damaged CHD header";
  if (r != 0) return r;
  if (std::memcmp(h, "MComprHD", 8) != 0 || get_be32(h + 8) != header_size) return err_not_found;
  if (get_be32(h + 12) != 5) {
    *cause = "a CHD of another version than 5";
    return err_not_found;
  }
  auto disc = std::make_unique<chd_disc>();
  bool compressed = false;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t tag = get_be32(h + 16 + 4 * i);
    disc->f.codecs[static_cast<std::size_t>(i)] = codec_of(tag);
    if (tag != 0) compressed = true;
    if (tag != 0 && codec_of(tag) == codec::none) {
      *cause = "a CHD codec this tool does not know";
      return err_not_found;
    }
  }
  const std::uint64_t logical = get_be64(h + 32);
  const std::uint64_t map_at = get_be64(h + 40);
  const std::uint64_t meta_at = get_be64(h + 48);
  const std::uint32_t hunk_size = get_be32(h + 56);
  const std::uint32_t unit_size = get_be32(h + 60);
  if (unit_size != frame_size || hunk_size == 0 || hunk_size % frame_size != 0 ||
      hunk_size > max_hunk_size) {
    return err_not_found;
  }
  const std::uint64_t hunks = logical / hunk_size + (logical % hunk_size != 0);
  if (hunks == 0 || hunks > max_hunks) return err_not_found;
  for (int i = 0; i < 20; ++i) {
    if (h[104 + i] != 0) {
      *cause = "a CHD that needs its parent file";
      return err_not_found;
    }
  }
  disc->f.hunk_size = hunk_size;
  disc->f.frames_per_hunk = hunk_size / frame_size;
  const auto n = static_cast<std::uint32_t>(hunks);

  if (compressed) {
    r = read_compressed_map(*image, map_at, n, hunk_size, unit_size, &disc->f.map, cause);
    if (r != 0) return r;
  } else {
    std::vector<std::uint8_t> raw(std::size_t{n} * 4);
    r = read_exact(*image, map_at, raw.data(), static_cast<std::uint32_t>(raw.size()));
    if (r != 0) {
      *cause = "a damaged CHD map";
      return r;
    }
    disc->f.map.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t at = std::uint64_t{get_be32(raw.data() + 4 * i)} * hunk_size;
      disc->f.map[i] = {at == 0 ? kind_zeros : kind_none, hunk_size, at, 0};
    }
  }

  std::vector<track> tracks;
  r = read_tracks(*image, meta_at, &tracks, cause);
  if (r != 0) return r;
  std::uint64_t frame = 0;
  for (const track& t : tracks) {
    std::uint32_t at = 0;
    if (t.type != "AUDIO" && user_data_at(t.type, &at)) {
      disc->first_frame_ = frame + (t.pregap_stored ? t.pregap : 0);
      disc->frames_ = t.frames - (t.pregap_stored ? std::min(t.pregap, t.frames) : 0);
      disc->data_at_ = at;
      disc->f.file = std::move(image);
      disc->start(compressed, workers);
      *out = std::move(disc);
      *cause = nullptr;
      return 0;
    }
    // Every track takes a whole number of 4-frame groups.
    frame += (std::uint64_t{t.frames} + 3) / 4 * 4;
  }
  *cause = "a CHD without a data track";
  return err_not_found;
}
