#include "disc/chd/flac.h"

#include <array>
#include <memory>
#include <new>

#include "base/crc.h"
#include "base/errormes.h"
#include "disc/chd/bit_reader.h"

namespace {

constexpr std::uint32_t max_block = 65535;

std::int32_t read_signed(bit_reader& in, std::uint32_t n) {
  if (n == 0) return 0;
  const std::uint32_t v = in.read(n);
  const std::uint32_t sign = 1u << (n - 1);
  return static_cast<std::int32_t>((v ^ sign) - sign);
}

// Zeros before the next one.
std::uint32_t read_unary(bit_reader& in) {
  std::uint32_t n = 0;
  while (!in.overrun() && in.read(1) == 0) {
    if (++n > 1u << 20) in.fail();
  }
  return n;
}

// Skips to the next byte; false unless the bits skipped are all 0, as a frame's padding
// must be.
bool align(bit_reader& in) {
  while (!in.overrun() && in.bit_pos() % 8 != 0) {
    if (in.read(1) != 0) return false;
  }
  return !in.overrun();
}

// The residual of a subframe: samples order to block - 1 of out.
bool residual(bit_reader& in, std::uint32_t block, std::uint32_t order, std::int64_t* out) {
  const std::uint32_t method = in.read(2);
  if (method > 1) return false;
  const std::uint32_t param_bits = method == 0 ? 4 : 5;
  const std::uint32_t escape = method == 0 ? 15 : 31;
  const std::uint32_t partition_order = in.read(4);
  const std::uint32_t partitions = 1u << partition_order;
  if (block % partitions != 0) return false;
  const std::uint32_t per = block / partitions;
  if (per < order && partition_order > 0) return false;
  if (block < order) return false;
  std::uint32_t at = order;
  for (std::uint32_t p = 0; p < partitions; ++p) {
    const std::uint32_t count = p == 0 ? per - order : per;
    const std::uint32_t k = in.read(param_bits);
    if (k == escape) {
      const std::uint32_t raw = in.read(5);
      for (std::uint32_t i = 0; i < count; ++i) out[at++] = read_signed(in, raw);
    } else {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t q = read_unary(in);
        const std::uint64_t v = q << k | in.read(k);
        // No residual of 17-bit samples comes near this; a larger one is damage.
        if (v >= std::uint64_t{1} << 33) return false;
        out[at++] = static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
      }
    }
    if (in.overrun()) return false;
  }
  return true;
}

// Whether a predicted sample is one a 16-bit stream can have (17 bits for a side channel,
// with room to spare), so that the next predictions cannot overflow.
bool in_range(std::int64_t v) {
  return v > -(std::int64_t{1} << 24) && v < (std::int64_t{1} << 24);
}

bool subframe(bit_reader& in, std::uint32_t block, std::uint32_t bps, std::int64_t* out) {
  if (in.read(1) != 0) return false;
  const std::uint32_t type = in.read(6);
  std::uint32_t wasted = 0;
  if (in.read(1) != 0) wasted = read_unary(in) + 1;
  if (wasted >= bps) return false;
  bps -= wasted;
  if (type == 0) {
    const std::int64_t v = read_signed(in, bps);
    for (std::uint32_t i = 0; i < block; ++i) out[i] = v;
  } else if (type == 1) {
    for (std::uint32_t i = 0; i < block; ++i) out[i] = read_signed(in, bps);
  } else if (type >= 8 && type <= 12) {
    const std::uint32_t order = type - 8;
    if (order >= block) return false;  // libFLAC wants at least one residual
    for (std::uint32_t i = 0; i < order; ++i) out[i] = read_signed(in, bps);
    if (!residual(in, block, order, out)) return false;
    for (std::uint32_t i = order; i < block; ++i) {
      switch (order) {
        case 1:
          out[i] += out[i - 1];
          break;
        case 2:
          out[i] += 2 * out[i - 1] - out[i - 2];
          break;
        case 3:
          out[i] += 3 * out[i - 1] - 3 * out[i - 2] + out[i - 3];
          break;
        case 4:
          out[i] += 4 * out[i - 1] - 6 * out[i - 2] + 4 * out[i - 3] - out[i - 4];
          break;
        default:
          break;
      }
      if (!in_range(out[i])) return false;
    }
  } else if (type >= 32) {
    const std::uint32_t order = type - 31;
    if (order >= block) return false;  // libFLAC wants at least one residual
    for (std::uint32_t i = 0; i < order; ++i) out[i] = read_signed(in, bps);
    const std::uint32_t precision = in.read(4) + 1;
    if (precision == 16) return false;
    const std::int32_t shift = read_signed(in, 5);
    if (shift < 0) return false;
    std::array<std::int64_t, 32> coef{};
    for (std::uint32_t i = 0; i < order; ++i) coef[i] = read_signed(in, precision);
    if (!residual(in, block, order, out)) return false;
    for (std::uint32_t i = order; i < block; ++i) {
      std::int64_t sum = 0;
      for (std::uint32_t j = 0; j < order; ++j) sum += coef[j] * out[i - 1 - j];
      out[i] += sum >> shift;
      if (!in_range(out[i])) return false;
    }
  } else {
    return false;
  }
  if (wasted > 0) {
    for (std::uint32_t i = 0; i < block; ++i) out[i] *= std::int64_t{1} << wasted;
  }
  return !in.overrun();
}

// The samples of a frame's two channels. One pair a thread: hunks may be decoded side by
// side. It grows to the largest block seen, and not at all when memory is short.
struct channels {
  std::unique_ptr<std::int64_t[]> left, right;
  std::uint32_t size = 0;

  bool hold(std::uint32_t block) {
    if (block <= size) return true;
    std::unique_ptr<std::int64_t[]> l(new (std::nothrow) std::int64_t[block]());
    std::unique_ptr<std::int64_t[]> r(new (std::nothrow) std::int64_t[block]());
    if (!l || !r) return false;
    left = std::move(l);
    right = std::move(r);
    size = block;
    return true;
  }
};

std::uint32_t block_size(bit_reader& in, std::uint32_t code) {
  if (code == 1) return 192;
  if (code >= 2 && code <= 5) return 576u << (code - 2);
  if (code == 6) return in.read(8) + 1;
  if (code == 7) return in.read(16) + 1;
  if (code >= 8) return 256u << (code - 8);
  return 0;
}

}  // namespace

std::int32_t flac_decode(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                         std::uint32_t n) {
  if (src == nullptr || out == nullptr || n % 4 != 0 || len > INT32_MAX) return err_argument;
  thread_local channels samples;
  std::uint32_t written = 0;
  std::uint32_t start = 0;  // where the frame begins in src
  while (written < n) {
    if (start >= len) return err_read;
    bit_reader in(src + start, len - start);
    if (in.read(14) != 0x3FFE || in.read(1) != 0) return err_read;
    // Fixed or variable block size: the header says the size either way, but a fixed-size
    // stream numbers its frames in 31 bits, a first byte 0xFE being for 36-bit sample numbers.
    const bool variable = in.read(1) != 0;
    const std::uint32_t bs_code = in.read(4);
    const std::uint32_t rate_code = in.read(4);
    const std::uint32_t channels = in.read(4);
    const std::uint32_t size_code = in.read(3);
    if (in.read(1) != 0) return err_read;
    // The frame number, UTF-8 coded: its first byte says how many follow.
    const std::uint32_t first = in.read(8);
    std::uint32_t more = 0;
    if (first >= 0xC0) {
      for (std::uint32_t m = 0x20; m != 0 && (first & m) != 0; m >>= 1) ++more;
      ++more;
    } else if (first >= 0x80) {
      return err_read;
    }
    if (more > 6 || (more == 6 && !variable)) return err_read;
    for (std::uint32_t i = 0; i < more; ++i) {
      if ((in.read(8) & 0xC0) != 0x80) return err_read;
    }
    const std::uint32_t block = block_size(in, bs_code);
    if (rate_code == 12) in.read(8);
    if (rate_code == 13 || rate_code == 14) in.read(16);
    if (rate_code == 15) return err_read;
    const std::uint32_t header_end = in.byte_pos();
    const std::uint32_t crc = in.read(8);
    if (in.overrun() || crc8_smbus(src + start, header_end) != crc) return err_read;
    if (block == 0 || block > max_block) return err_read;
    if (block > (n - written) / 4) return err_read;  // more samples than the hunk holds
    if (!samples.hold(block)) return err_memory;
    if (size_code != 0 && size_code != 4) return err_read;  // 16 bits only
    const std::uint32_t bps = 16;
    // Two channels: independent or decorrelated.
    if (channels != 1 && channels < 8) return err_read;
    if (channels > 10) return err_read;
    const bool side_first = channels == 9;
    std::int64_t* left = samples.left.get();
    std::int64_t* right = samples.right.get();
    if (!subframe(in, block, bps + (channels == 9 ? 1u : 0u), left)) return err_read;
    if (!subframe(in, block, bps + (channels == 8 || channels == 10 ? 1u : 0u), right)) {
      return err_read;
    }
    if (!align(in)) return err_read;
    const std::uint32_t frame_end = in.byte_pos();
    const std::uint32_t frame_crc = in.read(16);
    if (in.overrun() || crc16_umts(src + start, frame_end) != frame_crc) return err_read;
    for (std::uint32_t i = 0; i < block; ++i) {
      std::int64_t l = left[i], r = right[i];
      if (channels == 8) {
        r = l - r;  // left, side
      } else if (side_first) {
        l = l + r;  // side, right
      } else if (channels == 10) {
        const std::int64_t mid = l * 2 | (r & 1);
        l = (mid + r) >> 1;
        r = (mid - r) >> 1;
      }
      for (const std::int64_t v : {l, r}) {
        if (v < -32768 || v > 32767) return err_read;
        const auto u = static_cast<std::uint16_t>(v);
        out[written++] = static_cast<std::uint8_t>(u >> 8);
        out[written++] = static_cast<std::uint8_t>(u);
      }
    }
    start += frame_end + 2;
  }
  return static_cast<std::int32_t>(start);
}
