// The picture writer: one picture in memory to one file of the run's output, as a BMP file
// or an indexed PNG, published whole or not at all.
#pragma once

#include <cstdint>
#include <string>

// Where the pictures of a run go and in which form; the main function sets it up and hands
// it down to every pass.
struct pic_dest {
  std::string folder;  // "" for the working folder; it must exist
  bool png = false;    // indexed PNG files with the same pixels and palette instead of BMP
  // With png: each PNG also says which of its colours are transparent (a tRNS chunk), from
  // the alpha its writer is given. BMP files have no place for it and stay as they are.
  bool alpha = false;
  // Whether a picture may be written as a file without a name, linked under its name when
  // complete, where the system has such files (Linux, on most file systems): then a run that
  // ends at any point leaves nothing of the picture it was writing. Off, or where they are
  // missing, each picture is written under a temporary name beside its own.
  bool unnamed_files = true;
};

// How picture names end: ".BMP", or ".PNG" where dest asks for PNG.
const char* pic_ext(const pic_dest& dest);

// Writes the file name, in dest's folder, from pixels, whose rows run from the top down, each
// taking the row size of the layout (filler bytes at a row's end are written unchanged).
// table must hold 2^depth entries for depths 1, 4 and 8; it is not read for depth 24. The
// file is published (see publish.h): an existing file of that name is replaced only by a
// complete picture, and a link of that name is replaced, never written through. Returns 0
// and prints "done > name" then. Returns -501 before touching any file for a depth other
// than 1, 4, 8 and 24 (24 neither where dest asks for PNG), a missing table or pixel
// pointer, a width times height of 0 (in 32-bit arithmetic), or a picture too large for the
// file's 32-bit sizes; -602 when name exists as something else than a file or a link (a
// FIFO, a directory, a device), when the file cannot be created, or when a write, the close
// or the naming fails, with *why (where given) set to the file, its folder and the system's
// reason ("F_KAI_0.BMP in pictures: Permission denied"). On failure nothing is left behind
// and an existing file of that name is as it was. Prints nothing on failure. alpha, where
// given, holds one alpha byte for each of the 2^depth table entries (see pal_alpha); it is
// read only where dest asks for PNG with alpha, and written as the file's tRNS chunk when
// any entry is below 255 (see png_write).
std::int32_t bmp_out(const pic_dest& dest, const char* name, const std::uint8_t* table,
                     const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::uint16_t depth, std::string* why = nullptr,
                     const std::uint8_t* alpha = nullptr);
