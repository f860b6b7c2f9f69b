/*
 * Feeds bare FLAC frames to libFLAC as one joined stream, a made-up header and then src, and
 * stores the samples as big-endian pairs. The callbacks share one job record: flac_read advances
 * its position, flac_write checks and stores samples, and flac_write and flac_error mark it
 * failed. flac_decode_libflac steps the decoder until n bytes are out, then turns the decoder's
 * position in the joined stream back into a count of src bytes.
 */
#include "disc/chd/flac.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cstddef>

#include "base/errormes.h"

namespace {

// libFLAC reads a stream, not bare frames: the frames come after a made-up STREAMINFO block
// that says 44100 Hz, 2 channels, 16 bits and the block size given.
struct flac_job {
  // The 4-byte marker, a 4-byte block header and the 34 (0x22) bytes of STREAMINFO.
  std::array<std::uint8_t, 42> header;
  const std::uint8_t* src;
  std::uint32_t len;
  std::uint64_t at = 0;  // in header then src
  std::uint8_t* out;
  std::uint32_t n;
  std::uint32_t written = 0;
  bool failed = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* data) {
  auto* j = static_cast<flac_job*>(data);
  const std::uint64_t total = j->header.size() + std::uint64_t{j->len};
  std::size_t k = 0;
  while (k < *bytes && j->at < total) {
    buffer[k++] = j->at < j->header.size() ? j->header[j->at] : j->src[j->at - j->header.size()];
    ++j->at;
  }
  *bytes = k;
  return k == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC works out its decode position from this offset less the input it has buffered but not
// used. Without this callback that position cannot be had, nor the count of src bytes.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                        void* data) {
  *offset = static_cast<flac_job*>(data)->at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  auto* j = static_cast<flac_job*>(data);
  // Each frame carries its own format, which may differ from the made-up header; the loop below
  // needs exactly two channels.
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    j->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (std::uint32_t i = 0; i < frame->header.blocksize; ++i) {
    for (std::uint32_t c = 0; c < 2; ++c) {
      // written never passes n, so the subtraction cannot wrap. A frame with more samples than fit
      // fails rather than being cut.
      if (j->n - j->written < 2) {
        j->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      }
      // A sample beyond 16 bits cannot come from a 16-bit stream: the frame is damaged.
      if (buffer[c][i] < -32768 || buffer[c][i] > 32767) {
        j->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      }
      // The conversion wraps modulo 2^16: -2 becomes 0xFFFE, stored as FF FE.
      const auto v = static_cast<std::uint16_t>(buffer[c][i]);
      j->out[j->written++] = static_cast<std::uint8_t>(v >> 8);
      j->out[j->written++] = static_cast<std::uint8_t>(v);
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// After damage libFLAC would search for the next frame and go on; the flag ends the decoding loop
// instead.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  static_cast<flac_job*>(data)->failed = true;
}

}  // namespace

std::int32_t flac_decode_libflac(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                                 std::uint32_t n, std::uint32_t block) {
  if (len > INT32_MAX) return err_argument;  // the count returned would not fit
  flac_job j{};
  j.header = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};  // the last block: STREAMINFO
  j.header[8] = j.header[10] = static_cast<std::uint8_t>(block >> 8);
  j.header[9] = j.header[11] = static_cast<std::uint8_t>(block);
  // 44100 Hz (20 bits), 2 channels less one (3 bits), 16 bits less one (5 bits), then a
  // sample count of 0 (unknown) and no MD5.
  j.header[18] = 0x0A;
  // 44100 is 0x0AC44. Its last digit shares byte 20 with the channel bits 001 and the first bit of
  // 01111; the other four bits open byte 21.
  j.header[19] = 0xC4;
  j.header[20] = 0x42;
  j.header[21] = 0xF0;
  j.src = src;
  j.len = len;
  j.out = out;
  j.n = n;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  if (d == nullptr) return err_memory;
  std::int32_t used = err_read;
  const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
      d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr, flac_error, &j);
  if (init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR) used = err_memory;
  if (init == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    while (!j.failed && j.written < n) {
      if (!FLAC__stream_decoder_process_single(d)) break;
      // At the end of the stream process_single still returns true, so without this test a short
      // stream would loop forever.
      if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    }
    FLAC__uint64 position = 0;
    // The position counts the 42 header bytes too: 1042 means 1000 bytes of src.
    if (!j.failed && j.written == n && FLAC__stream_decoder_get_decode_position(d, &position) &&
        position >= j.header.size() && position - j.header.size() <= len) {
      used = static_cast<std::int32_t>(position - j.header.size());
    } else if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
      used = err_memory;
    }
    FLAC__stream_decoder_finish(d);
  }
  FLAC__stream_decoder_delete(d);
  return used;
}
