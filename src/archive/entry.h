// Reading archive entries: by directory record, or in FIL_SEQ.VDD by name.
#pragma once

#include <cstdint>

#include "archive/vdd.h"
#include "disc/source.h"

// What is known of an entry whose data could not be read: how many bytes the read would have
// given, so that a pass can let it use up what it would have used.
struct vdd_unread {
  bool failed = false;  // the data could not be read (a read error, reported)
  // The entry's size when it is stored plain, its decompressed size from its header when it
  // is compressed, or vdd_size_unknown when its first 16 bytes could not be read either.
  std::uint32_t size = 0;
  bool cnx = false;  // after a read that succeeded: the entry was stored compressed
};
constexpr std::uint32_t vdd_size_unknown = 0xFFFFFFFFu;

// Reads the data of entry from file into buffer, decompressing it in place when it begins
// with "CNX". Returns the number of bytes now in buffer: the bytes read (fewer than the
// entry's size when the file ends early) or the decompressed size. Every byte of buffer
// from that count up to capacity is then 0, so nothing stale ever follows the data.
// Returns -501, printing nothing, for a null file or buffer, a capacity above 2^30 or below
// the entry's size; -1, printing nothing, when the data cannot be located (an offset at or
// past 2 GiB); -1 after reporting a decompression failure; -1 after reporting -601 under
// "vdd_readent" when the data could not be read, with vdd_dir.read_failed and, where
// unread is given, unread->failed set; where unread is given and the read succeeds,
// unread->cnx tells whether the entry was compressed. No byte that was not read is ever
// returned as data.
std::int32_t vdd_readent(byte_source* file, vdd_entry entry, std::uint8_t* buffer,
                         std::uint32_t capacity, vdd_unread* unread = nullptr);

// Opens "FIL_SEQ.VDD" on the drive d, finds the first record whose name is exactly name
// and reads it with vdd_readent. Returns what that returned when it is 0 or more; -501,
// printing nothing, for a null name or buffer or a path too long; -1 otherwise: after reporting
// -201 with the archive's path when it cannot be opened, or with name when no whole record has that
// name; after reporting -601 under "vdd_readseq" when the archive's directory or the entry
// could not be read (vdd_dir.read_failed is then set); silently when the entry was refused
// (a decompression failure has been reported by the read). The archive is closed again
// before returning.
std::int32_t vdd_readseq(drive& d, const char* name, std::uint8_t* buffer, std::uint32_t capacity);
