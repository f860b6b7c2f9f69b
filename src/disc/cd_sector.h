// Raw CD-ROM sectors of 2352 bytes: 12 sync bytes, a 4-byte header (address, mode), the
// user data (after an 8-byte subheader in Mode 2), then error detection and correction.
#pragma once

#include <cstdint>

// Writes the sync bytes of the 2352-byte sector at s and its P and Q parity (ECMA-130 annex
// A, bytes 2076 to 2351) over its bytes 12 to 2075. A Mode 2 sector (byte 15 is 2) has its
// parity reckoned with the 4 header bytes as zero, as Mode 2 Form 1 wants. Other bytes are
// left as they are.
void cd_sector_rebuild(std::uint8_t* s);
