/*
 * Writes an indexed PNG straight to the stream, with chunk framing each piece by its length and
 * CRC. Pixel rows go through zlib into a static buffer, which drain sends off as an IDAT chunk
 * when it is full and again for what is left at the end. A failed write clears ok, which ends both
 * deflate loops, so deflateEnd still runs. The static buffer allows one call at a time.
 */
#include "bitmap/png.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>

#include "base/bytes.h"
#include "base/errormes.h"

namespace {

// Writes one chunk of n bytes of data.
bool chunk(std::FILE* f, const char* type, const std::uint8_t* data, std::uint32_t n) {
  std::uint8_t head[8];
  put_be32(head, n);
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<std::uint8_t>(type[i]);
  // The CRC leaves out the length, so it starts at the type, 4 bytes in.
  uLong crc = crc32(0, head + 4, 4);
  // Given a null pointer, crc32 returns its starting value instead of carrying on, so IEND, which
  // has no data, must skip this.
  if (n > 0) crc = crc32(crc, data, n);
  std::uint8_t tail[4];
  put_be32(tail, static_cast<std::uint32_t>(crc));
  return std::fwrite(head, 1, 8, f) == 8 && (n == 0 || std::fwrite(data, 1, n, f) == n) &&
         std::fwrite(tail, 1, 4, f) == 4;
}

}  // namespace

std::int32_t png_write(std::FILE* f, const std::uint8_t* table, const std::uint8_t* alpha,
                       const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                       std::uint16_t depth, std::uint32_t row_size) {
  if (depth != 1 && depth != 4 && depth != 8) return err_argument;
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::fwrite(signature, 1, 8, f) != 8) return err_write;

  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = static_cast<std::uint8_t>(depth);
  ihdr[9] = 3;
  if (!chunk(f, "IHDR", ihdr, sizeof ihdr)) return err_write;

  const std::uint32_t colours = 1u << depth;
  std::array<std::uint8_t, 256 * 3> plte;
  for (std::uint32_t i = 0; i < colours; ++i) {
    plte[3 * i] = table[4 * i + 2];
    plte[3 * i + 1] = table[4 * i + 1];
    plte[3 * i + 2] = table[4 * i];
  }
  if (!chunk(f, "PLTE", plte.data(), 3 * colours)) return err_write;

  // Alpha of 255 throughout says nothing a reader does not assume: leaving the chunk out
  // keeps such a file the same as one written without alpha.
  bool clear = false;
  for (std::uint32_t i = 0; alpha != nullptr && i < colours; ++i) clear = clear || alpha[i] < 255;
  if (clear && !chunk(f, "tRNS", alpha, colours)) return err_write;

  // The rows are deflated a row at a time into a fixed buffer that leaves as one IDAT
  // chunk whenever it is full.
  const std::uint32_t row_bytes =
      static_cast<std::uint32_t>((std::uint64_t{width} * depth + 7) / 8);
  z_stream z = {};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return err_memory;
  static std::array<std::uint8_t, 64 * 1024> out;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = true;
  const auto drain = [&](bool all) {
    // The second test lets a part-filled buffer go at the end, but no empty chunk.
    if (z.avail_out == 0 || (all && z.avail_out != out.size())) {
      const auto n = static_cast<std::uint32_t>(out.size() - z.avail_out);
      ok = ok && chunk(f, "IDAT", out.data(), n);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
    }
  };
  const std::uint8_t filter = 0;
  for (std::uint32_t y = 0; ok && y < height; ++y) {
    for (int part = 0; ok && part < 2; ++part) {
      z.next_in = part == 0 ? &filter : pixels + std::size_t{y} * row_size;
      // row_bytes leaves out the filler that row_size steps over: 10 pixels of 4 bits use 5 bytes
      // of an 8-byte row.
      z.avail_in = part == 0 ? 1 : row_bytes;
      // deflate can stop with input left once the buffer is full, so it runs again after drain has
      // made room.
      while (ok && z.avail_in > 0) {
        if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) ok = false;
        drain(false);
      }
    }
  }
  int r = Z_OK;
  // Finishing may take several calls, with drain making room between them, before zlib reports the
  // stream's end.
  while (ok && r != Z_STREAM_END) {
    r = deflate(&z, Z_FINISH);
    if (r == Z_STREAM_ERROR) ok = false;
    drain(r == Z_STREAM_END);
  }
  deflateEnd(&z);
  return ok && chunk(f, "IEND", nullptr, 0) ? 0 : err_write;
}
