// The byte strings by which the tool knows a file or a structure for what it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// The first bytes of a compressed archive entry.
constexpr std::string_view cnx_magic = "CNX";
// Bytes 1 to 5 of an ISO 9660 volume descriptor.
constexpr std::string_view iso_magic = "CD001";
// The first bytes of a CHD file.
constexpr std::string_view chd_magic = "MComprHD";

// Whether the n bytes at p begin with magic.
inline bool magic_at(const std::uint8_t* p, std::uint32_t n, std::string_view magic) {
  return n >= magic.size() && std::memcmp(p, magic.data(), magic.size()) == 0;
}
