// PlayStation colours to BMP colour-table entries.
//
// A PlayStation CLUT is a gapless run of 16-bit little-endian colours: red in bits 0-4,
// green in bits 5-9, blue in bits 10-14; bit 15 plays no part in the colour. A BMP entry is
// blue, green, red, 0, each component the 5-bit value times 8 (so 31 becomes 248).
#pragma once

#include <cstdint>

// While set, entry 0 of every converted colour table is blue 1, green 1, red 1, whatever
// the CLUT holds. Cleared by the main function before the first pass; the passes set or
// clear it per picture; only pal_conv reads it.
extern std::uint8_t pal0_flag;

// Writes blue, green and red of colour to out[0..2]. Returns 0, or -501 for a null out.
std::int32_t col_conv(std::uint16_t colour, std::uint8_t* out);

// Converts count colours of clut (2 * count bytes) into count four-byte entries of table,
// then applies pal0_flag to entry 0. Returns 0, or -501 (nothing written) for a count of 0
// or a null pointer.
std::int32_t pal_conv(const std::uint8_t* clut, std::uint8_t* table, std::uint32_t count);

// Writes the alpha of count colours of clut to alpha: 0 for a colour of exactly 0x0000, which
// the PlayStation never draws, and 255 for every other. 0x8000 (black with the
// semi-transparency bit) is drawn, so it stays opaque. The CLUT as stored decides, not the
// converted table: pal0_flag changes a colour, never its alpha. Returns the number of
// transparent colours, or -501 (nothing written) for a count of 0 or a null pointer.
std::int32_t pal_alpha(const std::uint8_t* clut, std::uint8_t* alpha, std::uint32_t count);
