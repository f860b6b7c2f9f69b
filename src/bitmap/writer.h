// The picture writer: one picture in memory to one file of the run's output, as a BMP file
// or an indexed PNG, published whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// What a run has done with its pictures, for the summary at its end.
struct pic_tally {
  std::uint32_t written = 0;  // written, or when listing, listed
  std::uint32_t unread = 0;   // not written: their entry could not be read
  std::uint32_t failed = 0;   // not written: the writer failed (a full disk, ...)
  bool left_out = false;      // more were left out for damage, how many is not known
  bool ran = false;           // the passes ran: the disc's directory was loaded
};

// Where a picture comes from, for a listing: the family a user knows it by ("face",
// "demo", ...), the archive entry and whether that was stored compressed.
struct pic_origin {
  const char* family = "";
  std::array<char, 17> entry{};  // the entry's name: a record's 16 bytes and a NUL
  bool cnx = false;
};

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
  bool quiet = false;          // no "done > name" lines
  bool list = false;           // nothing written: each picture a line saying what would be
  pic_tally* tally = nullptr;  // where given, counts what the run did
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
// and an existing file of that name is as it was. Prints nothing on failure. Quiet, it
// prints nothing on success either; listing, it writes no file and prints nothing, once its
// arguments have passed the tests above (the caller prints the listing's line). alpha, where
// given, holds one alpha byte for each of the 2^depth table entries (see pal_alpha); it is
// read only where dest asks for PNG with alpha, and written as the file's tRNS chunk when
// any entry is below 255 (see png_write).
std::int32_t bmp_out(const pic_dest& dest, const char* name, const std::uint8_t* table,
                     const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::uint16_t depth, std::string* why = nullptr,
                     const std::uint8_t* alpha = nullptr);

// Prints the listing's line of a picture: its file name, its family, its size and depth,
// the entry it comes from and how that is stored.
//   "F_KAI_0.BMP  face      128 x 96    8-bit  F_KAI.TIM         CNX"
void pic_list(const char* name, const pic_origin& from, std::uint32_t width, std::uint32_t height,
              std::uint16_t depth);
