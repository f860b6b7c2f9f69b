// SHA-256 (FIPS 180-4), for tests that hold what a run wrote to the digests a peer's notes
// list: written here, apart from any library the tool uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The digest of data as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string sha256_hex(std::span<const std::uint8_t> data);
