// Image emission: one picture of an archive entry to one file named after the entry.
#pragma once

#include <cstdint>
#include <span>

#include "bitmap/writer.h"

// The name buffers handed to img_out are record name fields: 16 bytes, NUL included.
constexpr std::uint32_t img_name_size = 16;

// Swaps the two 4-bit halves of each byte that holds the count pixels: the game stores
// the left pixel in the low half, BMP files in the high half. Returns 0, or -501 (nothing
// changed) for a null pointer or a count of 0.
std::int32_t nib_swap(std::uint8_t* pixels, std::uint32_t count);

// Tests an output base name: 1 to limit - 1 characters, each a byte from 32 to 126 but
// none of " * / : < > ? \ |, and the part before its first '.' (trailing blanks ignored)
// not a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, any letter case),
// which would open a device instead of a file. Reads at most limit bytes. Returns 0 when
// acceptable, -1 when not, -501 for a null name.
std::int32_t name_chk(const char* name, std::uint32_t limit);

// Cuts the name in a 16-byte name field at its last '.', and returns where the cut was made
// (or where the name ends, when it has no '.'): the place to append to. Returns -1, changing
// nothing, for a field that holds no NUL.
std::int32_t name_cut(std::span<char, img_name_size> name);

// Writes one 4- or 8-bit picture of size bytes, width pixels per row, rows top down, with
// the 16- or 256-colour CLUT clut, into dest as the file named after name cut at its last
// '.' with ".BMP" (".PNG" where dest asks for PNG) appended; a PNG with alpha has the CLUT's
// colours of 0x0000 transparent (see pal_alpha). The height is what the size fills (a
// partial last row is dropped). In this order it swaps 4-bit pixels in place, cuts
// name in place, tests it with name_chk (limit 12) and appends the ending, so a refused name
// leaves the pixels swapped and the name cut. Listing (dest.list), it prints the picture's
// line, from telling where it comes from, and writes nothing. Returns 0 when the file was written;
// -1 otherwise, silently for a refused name (also one that fills its 16 bytes without a NUL), after
// reporting the writer's failure under "bmp_out", or a depth other than 4 and 8, a null pointer, a
// 4-bit size of 2^31 bytes or more, or a width whose rows are not whole 32-bit words (8-bit widths
// that are not a multiple of 4, 4-bit ones not of 8) under "img_out", before touching anything.
std::int32_t img_out(const pic_dest& dest, const pic_origin& from,
                     std::span<char, img_name_size> name, const std::uint8_t* clut,
                     std::uint8_t* pixels, std::uint32_t width, std::uint32_t size,
                     std::int16_t depth);
