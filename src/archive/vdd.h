// VDD archives: FIL_GRP.VDD holds the pictures, FIL_SEQ.VDD the sequence files.
//
// An archive file is, all numbers unsigned 32-bit little-endian:
//   offset 0         record count N
//   offset 4         N directory records of 24 bytes, back to back
//   sector * 2048    the data of each entry, size bytes
// A directory record is a 16-byte name (ASCII, normally ended by a NUL inside the field),
// then sector and size.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "disc/drive.h"
#include "disc/source.h"

constexpr std::uint32_t vdd_name_size = 16;
constexpr std::uint32_t vdd_record_size = 24;
constexpr std::uint32_t vdd_sector_size = 2048;
constexpr std::uint32_t vdd_max_records = 416;
// The longest archive path: a drive root, or a folder or disc image given by the user.
constexpr std::size_t vdd_path_max = 4096;

struct vdd_entry {
  // Not always NUL-terminated: a damaged record may fill all 16 bytes, so every reader of the
  // name stays within the field.
  char name[vdd_name_size];
  std::uint32_t sector;
  std::uint32_t size;
};

// Decodes one 24-byte directory record.
vdd_entry vdd_decode(std::span<const std::uint8_t, vdd_record_size> rec);

// The loaded directory of FIL_GRP.VDD, shared by all passes for the whole run. The name
// fields double as the buffers in which output file names are built.
struct vdd_directory {
  std::array<vdd_entry, vdd_max_records> entries;
  std::uint32_t count;  // 1 to 416 after a successful load, else 0
  source_ptr file;      // FIL_GRP.VDD, open from a successful load until vdd_closedir
  // Set when a read of either archive failed on the disc since the directory load began,
  // whatever became of the entry; the run's exit status then says so. vdd_closedir leaves
  // it as it is.
  bool read_failed;
};

extern vdd_directory vdd_dir;

// Whether the record's name begins with prefix (a text shorter than the name field).
bool vdd_name_begins(const vdd_entry& e, const char* prefix);

// Opens the archive name ("FIL_GRP.VDD") on the drive d for operation. Returns 0 with *out
// set; -501, printing nothing, when d's root and name make a path of vdd_path_max bytes or more;
// -1 after reporting -201 with the archive's path (d's root followed by name) and the cause,
// or -601 under operation (then vdd_dir.read_failed is set).
std::int32_t vdd_open(drive& d, const char* name, const char* operation, source_ptr* out);

// Opens "FIL_GRP.VDD" on the drive d and loads its directory into vdd_dir, clearing
// read_failed first. Returns 0 with the file kept open; -1 after reporting -201 with the
// path (the archive cannot be opened), -202 with the path (a count of 0 or above 416, or a
// file that ends before its last record) or -601 under "vdd_loaddir" (the directory, or
// the disc image's own directories, could not be read; read_failed is then set), or -501
// under "vdd_loaddir" (a path too long), with no file left open and vdd_dir empty.
std::int32_t vdd_loaddir(drive& d);

// Closes FIL_GRP.VDD after the last pass and empties vdd_dir but for read_failed.
void vdd_closedir();

// Reports -601 under operation, with why where the source knows it (its fault()), and sets
// vdd_dir.read_failed. Returns -1.
std::int32_t vdd_read_error(const char* operation, const std::string& why = {});
