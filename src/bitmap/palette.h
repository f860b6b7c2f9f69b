// Colour conversion state shared with the passes.
#pragma once

#include <cstdint>

// While set, entry 0 of every converted colour table is blue 1, green 1, red 1, whatever
// the CLUT holds. Cleared by the main function before the first pass; the passes set or
// clear it per picture.
extern std::uint8_t pal0_flag;
