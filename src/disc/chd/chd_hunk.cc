/*
 * Turns one hunk of an open CHD into its decoded bytes. The factory at the end allocates every
 * buffer up front and hands them to a decoder, which then looks up a hunk's map entry, fetches its
 * bytes and zeroes, copies or decompresses them into the caller's buffer. Decoders of one file
 * share its description, which they only read, and the lock around its reads; the scratch and the
 * compressed bytes belong to each decoder, so one decoder serves one thread at a time.
 */
#include "disc/chd/chd_hunk.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "base/crc.h"
#include "base/errormes.h"
#include "disc/chd/chd_format.h"

namespace {

class chd_decoder final : public hunk_decoder {
 public:
  chd_decoder(const chd_file& f, std::mutex& file_lock, codec_scratch scratch,
              std::unique_ptr<std::uint8_t[]> compressed, std::uint32_t compressed_size)
      : f_(f),
        file_lock_(file_lock),
        hunk_size_(f.hunk_size),
        scratch_(std::move(scratch)),
        compressed_(std::move(compressed)),
        compressed_size_(compressed_size) {}

  // out must have room for hunk_size_ bytes and h must be below the number of entries kept, which
  // is not checked here. After an error out may already hold bytes of the failed hunk.
  std::int32_t decode(std::uint32_t h, std::uint8_t* out) override {
    // A copy of another hunk has that hunk's entry; one of itself or of a later hunk, which
    // nothing could decode, is broken.
    const map_entry& e = f_.map[h];
    std::int32_t r = 0;
    if (e.kind == kind_zeros) {
      std::memset(out, 0, hunk_size_);
      return 0;
    }
    if (e.kind == kind_none) {
      r = read_file(e.offset, out, hunk_size_);
      if (r != static_cast<std::int32_t>(hunk_size_)) return err_read;
      // The map of an uncompressed CHD gives its entries a CRC of 0, which real data would seldom
      // match.
      if (f_.has_crc && crc16_ccitt_false(out, hunk_size_) != e.crc) return err_read;
      return 0;
    }
    // A broken copy is no codec's either.
    if (e.kind > 3 || f_.codecs[e.kind] == nullptr || e.length > compressed_size_) {
      // The kind is tested first because it indexes the four codec slots, and the length because
      // compressed_ holds no more.
      return err_read;
    }
    r = read_file(e.offset, compressed_.get(), e.length);
    if (r != static_cast<std::int32_t>(e.length)) return err_read;
    r = f_.codecs[e.kind]->decode(scratch_, compressed_.get(), e.length, out);
    if (r != 0) return r == err_memory ? err_memory : err_read;
    if (crc16_ccitt_false(out, hunk_size_) != e.crc) return err_read;
    return 0;
  }

 private:
  std::int32_t read_file(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
    // Held for the read alone, so that other threads can read while this one decompresses.
    const std::lock_guard<std::mutex> lock(file_lock_);
    return f_.file->read(offset, buf, n);
  }

  const chd_file& f_;
  std::mutex& file_lock_;
  const std::uint32_t hunk_size_;
  codec_scratch scratch_;
  std::unique_ptr<std::uint8_t[]> compressed_;  // the bytes of a compressed hunk
  const std::uint32_t compressed_size_;
};

std::unique_ptr<std::uint8_t[]> zeroed(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[n]());
}

}  // namespace

std::unique_ptr<hunk_decoder> chd_hunk_decoder(const chd_file& f, std::mutex& file_lock) {
  // A compressed hunk longer than this is damage.
  const std::uint32_t compressed_size = f.hunk_size + 1024;
  codec_scratch scratch;
  scratch.hunk_size = f.hunk_size;
  scratch.frames = f.frames_per_hunk;
  // With 8 frames a hunk, 18816 bytes of sectors and 768 of subcode, together the 19584 of the
  // hunk.
  scratch.sectors = zeroed(std::size_t{f.frames_per_hunk} * chd_sector_size);
  scratch.subcode = zeroed(std::size_t{f.frames_per_hunk} * chd_subcode_size);
  std::unique_ptr<std::uint8_t[]> compressed = zeroed(compressed_size);
  if (!scratch.sectors || !scratch.subcode || !compressed) return nullptr;
  return std::unique_ptr<hunk_decoder>(new (std::nothrow) chd_decoder(
      f, file_lock, std::move(scratch), std::move(compressed), compressed_size));
}
