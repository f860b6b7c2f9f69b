// Byte sources: where an archive's bytes come from. FIL_GRP.VDD and FIL_SEQ.VDD are read
// only through this interface, as n bytes at an offset, whether they are plain files, files
// inside a disc image or bytes in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/file.h"

// The most one read may ask for: its count then always fits a status code.
constexpr std::uint32_t src_max_read = 1u << 30;

// How often a file read that fails is tried before it counts as a read error.
constexpr std::uint32_t src_read_tries = 4;

// What size() gives for a source that cannot tell how long it is.
constexpr std::uint64_t src_size_unknown = UINT64_MAX;

struct byte_source {
  virtual ~byte_source() = default;
  // Reads up to n bytes from offset into buf. Returns how many were read: n, or fewer only
  // because the data ends first (0 at or past its end, whatever the offset, up to 2^64 - 1);
  // -601 when the bytes could not be read (a file is tried src_read_tries times first),
  // which is never taken for the end of the data; -501 for a null buffer or n above
  // src_max_read. Never writes past n bytes of buf; after -601 what buf holds is undefined.
  virtual std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) = 0;
  // How many bytes the data holds, as far as the source can tell now: a file's size, a
  // buffer's; src_size_unknown where it cannot (a device, whose medium may end anywhere, or
  // a stream that is no plain file). A reader bounds by it what a file's own numbers claim.
  virtual std::uint64_t size() const { return src_size_unknown; }
  // Why the last read that gave -601 failed, in a few English words for the note after the
  // message ("the image ends at sector 727, before FIL_GRP.VDD does: cut short?"), or ""
  // where the source cannot tell (a drive or a file system's read error).
  virtual std::string fault() const { return {}; }
};

using source_ptr = std::unique_ptr<byte_source>;

// Whether path names something that can be read as a file: a regular file or, for optical
// drives, a block device. A FIFO, a socket, a character device or a directory is none.
bool src_readable(const std::filesystem::path& path);

// The file at path as a byte source, or nullptr when it is not src_readable or cannot be
// opened for reading. It never opens anything that could block the open.
source_ptr file_source(const std::filesystem::path& path);

// The same over a file that is already open; the source owns it from then on. name, where
// given, begins the reason that fault() gives ("game.bin: Input/output error").
source_ptr file_source(file_ptr f, std::string name = {});

// The bytes of data, which the caller keeps alive and unchanged while the source exists.
source_ptr memory_source(std::span<const std::uint8_t> data);

// The text at the start of source, limit + 1 bytes of it at most: one byte more than a text
// bounded by limit may hold, so that its parser sees one that is longer. 0, or the read's
// status with source's fault() in why where why is given; -501 for a limit of src_max_read
// or more, before anything is allocated.
std::int32_t src_read_text(byte_source& source, std::uint32_t limit, std::string* text,
                           std::string* why = nullptr);
