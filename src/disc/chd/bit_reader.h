// Bits most significant first over a buffer of size bytes, as CHD maps and codecs and FLAC
// frames store them. Past the end every bit reads 0 and overrun() is set, so a decoder may
// read a run of fields and test once.
#pragma once

#include <cstdint>

class bit_reader {
 public:
  bit_reader(const std::uint8_t* data, std::uint32_t size) : data_(data), size_(size) {}

  std::uint32_t read(std::uint32_t bits) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < bits; ++i) v = v << 1 | bit(pos_++);
    return v;
  }
  std::uint32_t peek(std::uint32_t bits) const {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < bits; ++i) v = v << 1 | bit(pos_ + i);
    return v;
  }
  void skip(std::uint32_t bits) { pos_ += bits; }

  // Marks what is being read as damaged: overrun() holds from now on.
  void fail() { failed_ = true; }
  bool overrun() const { return failed_ || pos_ > std::uint64_t{size_} * 8; }

  std::uint64_t bit_pos() const { return pos_; }
  // The byte the next bit is in.
  std::uint32_t byte_pos() const { return static_cast<std::uint32_t>(pos_ / 8); }

 private:
  std::uint32_t bit(std::uint64_t at) const {
    if (at >= std::uint64_t{size_} * 8) return 0;
    return data_[at / 8] >> (7 - at % 8) & 1;
  }
  const std::uint8_t* data_;
  std::uint32_t size_;
  std::uint64_t pos_ = 0;
  bool failed_ = false;
};
