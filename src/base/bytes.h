// Little- and big-endian numbers, decoded from and encoded into bytes one at a time so that
// no struct is ever laid over file data.
#pragma once

#include <cstdint>

// Needs two readable bytes at p, at any alignment: 34 12 gives 0x1234.
inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get_le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift: as a plain int, a last byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Most significant byte first: 12 34 gives 0x1234.
inline std::uint16_t get_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t get_be24(const std::uint8_t* p) {
  // Three bytes fill bits 0 to 23, so the result never exceeds 0xFFFFFF.
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
         static_cast<std::uint32_t>(p[2]);
}

inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t get_be48(const std::uint8_t* p) {
  // The upper 16 bits are widened to 64 before the shift, since shifting a 32-bit value by 32 is
  // undefined. 00 01 00 00 00 02 gives 0x100000002.
  return (static_cast<std::uint64_t>(get_be16(p)) << 32) | get_be32(p + 2);
}

inline std::uint64_t get_be64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(get_be32(p)) << 32) | get_be32(p + 4);
}

inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  // The cast keeps the low eight bits: 0x1234 is stored as 34 12.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  // The reverse of get_be32, which reads the same value back.
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
