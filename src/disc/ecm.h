// ECM files (.bin.ecm, .img.ecm): a raw CD image with every byte that can be computed again
// left out (sync, mode byte, repeated subheader, EDC, P and Q), read as the raw image they
// rebuild to.
//
// A file is "ECM" 00, then records until an end marker, then a 4-byte EDC (little-endian,
// the CD's EDC) over the whole image. A record is a type and a count, then count items:
//   type 0   one byte, stored as it is
//   type 1   3 address bytes + 2048 user bytes -> a 2352-byte Mode 1 sector
//   type 2   4 subheader bytes + 2048 user bytes -> 2336 bytes of a Mode 2 Form 1 sector
//            (from its subheader on; its parity reckoned with the header as zero)
//   type 3   4 subheader bytes + 2324 user bytes -> 2336 bytes of a Form 2 sector
// The type and count are one to five bytes: the first holds the type in bits 0-1 and bits
// 0-4 of count - 1 in bits 2-6, each further byte 7 bits more; bit 7 says another follows.
// The fifth byte may hold bits 26-31 only. count - 1 = 0xFFFFFFFF (FC FF FF FF 3F) ends the
// records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "disc/sectors.h"

// The first bytes of an ECM file, and of a newer, different kind that is not read here.
constexpr std::string_view ecm_magic{"ECM\0", 4};
constexpr std::string_view ecm_newer_magic{"ECM\1", 4};

// The most an image may decode to: the longest CD (99:59:74, and 3 frames of padding for each
// of 99 tracks) in the largest sectors a dump stores, 2448 bytes. Records that claim more
// are damage.
constexpr std::uint64_t ecm_max_image = std::uint64_t{450000 + 99 * 3} * 2448;

// Where a read finds its record: the records are walked once, front to back, and the walk
// keeps a mark at the first record starting at or after every ecm_mark_spacing bytes of the
// image, so at most ecm_max_image / ecm_mark_spacing + 1 of them (16 bytes each: about 270
// KiB for the longest CD), and a read walks the records of at most that many bytes of the
// image to find its own.
constexpr std::uint32_t ecm_mark_spacing = 65536;

// Whether file begins as an ECM file of either kind: 1 or 0; -601 when it cannot be read.
std::int32_t ecm_recognise(byte_source& file);

// The raw image that the ECM file in file rebuilds, as a byte source: byte for byte the
// image it was made from. The walk over its records (one pass, never made twice) goes as far
// as the reads reach, and no further: a file of a Mode 2 image has two records a sector, so
// a walk to its end reads all of it, which a run that reads the archives at a disc's start
// should not pay for. The open walks the first record; size() walks to the end. Where the
// records end in damage (the file ends inside a record, or without its end marker; a count
// of 2^31 or more, or past 32 bits; more than ecm_max_image in all) the image is readable up
// to there and a read of any byte past it is a read error (-601) whose fault() says why; so
// is a read once the file no longer holds what the walk found. A reader that reads the
// image from its start to its end, in order, has its closing EDC checked at the read that
// reaches the end: a mismatch makes that read, and every later one, a read error.
//
// Returns 0 with *out set; -201 for a file that is no ECM file, and with *why (where given)
// set for the newer kind of ECM file and for one whose first record is damaged, so that
// nothing of it can be read; -601 with *why set to the file's fault when it could not be
// read.
std::int32_t ecm_open(source_ptr file, source_ptr* out, std::string* why);

// The sectors of image (as ecm_open gives it) in layout from byte base on, checked as check
// says, as layout_sectors gives them. A sector that a record rebuilds whole in the layout's
// mode (a type 1 item in Mode 1, a type 2 item in Mode 2 Form 1) matches its own EDC by
// construction, and its parity is only ever consulted to mend a sector whose EDC fails: so
// its user bytes are taken from the file as they are stored, after the checks that can fail
// for it (sync and mode byte where they are literal bytes, the Form 2 bit, the address). A
// disc read so costs no more than a .bin's, whose every sector's EDC is computed. Every other
// sector, and one that fails those checks, goes through layout_sectors over image, and is
// checked and mended as any raw sector is.
sectors_ptr ecm_layout_sectors(source_ptr image, std::uint64_t base, sector_layout layout,
                               sector_check check);
