// Sector sources: a disc as its logical sectors of 2048 user bytes, whatever the image that
// holds them stores around each one. Everything that addresses a disc by sector number goes
// through here, and only here is a sector number turned into a position in an image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "disc/source.h"

constexpr std::uint32_t sector_user_size = 2048;

struct sector_source {
  virtual ~sector_source() = default;
  // Reads the user bytes of count consecutive logical sectors from lba into out, which holds
  // count * 2048 bytes; count is at most sector_max_run. Returns the number of user bytes
  // read: all of them, or fewer only because the disc ends first (a cooked image cut inside
  // a sector gives that sector's bytes up to the cut; a raw sector cut short cannot be
  // checked, and the disc ends before it); -601 when a sector could not be read, or a raw
  // sector failed its checks and could not be mended.
  virtual std::int32_t read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) = 0;
  // The same, for a read that is the first part of one going on to sector `until`: a disc
  // that decodes ahead of its reader may start on the sectors after these at once.
  virtual std::int32_t read_first_part(std::uint32_t lba, std::uint32_t count, std::uint8_t* out,
                                       std::uint64_t until) {
    (void)until;
    return read(lba, count, out);
  }
  // Why the last read that gave -601 failed, as byte_source::fault says it.
  virtual std::string fault() const { return {}; }
};

using sectors_ptr = std::unique_ptr<sector_source>;
// A disc's sectors shared by the files open on it: the disc stays open while any of them is.
using shared_sectors = std::shared_ptr<sector_source>;

constexpr std::uint32_t sector_max_run = src_max_read / sector_user_size;

// Where an image keeps the 2048 user bytes of each sector: a cooked image (.iso, an optical
// drive) holds nothing else, a raw one (.bin) adds sync, header, subheader and error
// correction around them.
struct sector_layout {
  std::uint32_t size;     // bytes per sector in the image: 2048, 2336, 2352 or 2448
  std::uint32_t data_at;  // where the user data begins in a sector
};

// Every layout a dump may have, in the order they are tried.
constexpr std::array<sector_layout, 6> sector_layouts = {{
    {2048, 0},   // cooked
    {2352, 16},  // raw Mode 1: sync, header
    {2352, 24},  // raw Mode 2 Form 1 (XA): sync, header, subheader
    {2336, 8},   // Mode 2 without sync and header: subheader
    {2448, 16},  // raw with 96 bytes of subchannel, Mode 1
    {2448, 24},  // the same, Mode 2 Form 1
}};

// How the raw sectors of an image are checked as they are read.
enum class sector_check : std::uint8_t {
  // Checked and mended (cd_sector_check), and sector k must hold the address of logical
  // sector k: an image read whole from its start, whose first sector is the disc's first.
  addressed,
  // Checked and mended, whatever address they hold: a cue sheet's track may begin anywhere
  // on the disc.
  any_address,
  // Taken as they are, with no check: only for measuring what the check costs.
  unchecked,
};

// How many sectors a raw image's sectors are read in at most, into a buffer of the disc's
// own, and how often a sector that reads but fails its checks is read before it counts as
// a read error (a drive reads a sector it cannot mend again, too).
constexpr std::uint32_t sector_run = 32;
constexpr std::uint32_t sector_check_tries = 4;

// The sectors of an image whose logical sector 0 begins at byte base of image and whose
// sectors all have layout; raw sectors are checked as check says, and a sector that cannot
// be mended is a read error whose fault() says why ("sector 1234 is damaged: its error
// correction cannot mend it").
sectors_ptr layout_sectors(source_ptr image, std::uint64_t base, sector_layout layout,
                           sector_check check);

// Finds the layout under which logical sector 16 of the image at base is an ISO 9660 volume
// descriptor ("CD001" at its byte 1), trying preferred first. A raw sector 16 is mended
// first where it can be; one that cannot is tried as it is, and its damage shows when it
// is read. Returns 0 with *found set;
// -201 when no layout gives one; -601 when none does and a read error kept a layout from
// being tried.
std::int32_t sector_layout_of(byte_source& image, std::uint64_t base,
                              std::optional<sector_layout> preferred, sector_layout* found);

// The file name, stored as length bytes from logical sector extent on, as a byte source
// that ends at length. Where the disc ends before the file does, a read that reaches past
// the disc's end is a read error (-601): the image was cut short, and the file is not what
// its directory says.
source_ptr extent_source(shared_sectors disc, std::uint32_t extent, std::uint32_t length,
                         std::string name);
