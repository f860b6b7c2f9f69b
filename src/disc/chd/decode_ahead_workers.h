// How many threads decode a compressed image's hunks ahead of the reader: apart from the
// cache itself, so that what only needs the number does not take in the thread headers.
#pragma once

#include <cstdint>

// Worker threads for decoding ahead: the cores this process may run on, less the reader's,
// at most 4; 0 on a single core.
std::uint32_t decode_ahead_workers();
