// The four extraction passes, run by the main function in this order. Each takes the drive
// of the run, whose disc holds the archives and whose root begins their paths in messages
// ("D:\"), and where its pictures go; it returns 0 when it ended normally, -1 otherwise.
// Whatever a pass reports about a failure it prints itself.
#pragma once

#include <cstdint>
#include <span>

#include <cstring>

#include "archive/vdd.h"
#include "bitmap/writer.h"
#include "disc/drive.h"

// Where the pictures of entry e come from, for a listing.
inline pic_origin pic_from(const char* family, const vdd_entry& e, bool cnx) {
  pic_origin o;
  o.family = family;
  std::memcpy(o.entry.data(), e.name, vdd_name_size);
  o.cnx = cnx;
  return o;
}

// Counts n pictures that could not be written because their entry could not be read.
inline void pic_unread(const pic_dest& dest, std::uint32_t n) {
  if (dest.tally != nullptr) dest.tally->unread += n;
}

// Counts pictures left out for an entry that could not be read, how many not known.
inline void pic_left_out(const pic_dest& dest) {
  if (dest.tally != nullptr) dest.tally->left_out = true;
}

// Face portraits: the sheets of "F_" entries, cut into a 128 x 96 picture and 96 x 96 ones,
// coloured by the 64-colour CLUTs of MESC_SEQ.SEQ in the order the sheets are written.
// Returns -1 (after "face" as not found) when no sheet was written.
std::int32_t ext_face(drive& d, const pic_dest& dest);

// Writes the pictures of one face sheet of size bytes into dest as BASE_0.BMP, BASE_1.BMP,
// ... (.PNG where dest asks for PNG), BASE being name (a record's 16-byte name field) cut at
// its last '.'. A PNG with alpha has the CLUT's colours of 0x0000 transparent; the table's
// entries past the 64 colours are opaque. Returns 0 when every picture was written, -1 for
// a refused base (8 characters at most) or a failed write.
std::int32_t face_out(const pic_dest& dest, const pic_origin& from, std::span<char, 16> name,
                      const std::uint8_t* clut, const std::uint8_t* sheet, std::uint32_t size);

// Opening and ending demo pictures: "OP" and "ED" entries, their widths and CLUTs taken
// from a fixed table in the order in which they read. Returns -1 (after "demo" as not
// found) when none was written.
std::int32_t ext_demo(drive& d, const pic_dest& dest);

// Staff boards ("BOARDn." entries) and ending pictures ("TRUTH" entries), coloured from
// STAFF.SEQ. Returns -1 (after "ending" as not found) when no ending picture counted.
std::int32_t ext_ending(drive& d, const pic_dest& dest);

// Rebuilds the first 155520 bytes of buffer in place into the plain pictures that the
// raster of layout code holds ('0', 'N', 'O', '8' or the two-page split). Returns 0.
std::int32_t scr_unpack(std::uint8_t* buffer, char code);

// Map, save, select, title and ranking pictures, coloured from five sequence files.
std::int32_t ext_bg(drive& d, const pic_dest& dest);
