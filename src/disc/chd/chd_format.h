// What the files of the CHD reader share: the sizes of a CD's frames, the bounds past which a
// number in a file is damage, and the causes given for a file that is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errormes.h"
#include "disc/source.h"

constexpr std::uint32_t chd_header_size = 124;
constexpr std::uint32_t chd_frame_size = 2448;  // a CD frame: 2352 sector bytes, 96 subcode
constexpr std::uint32_t chd_sector_size = 2352;
constexpr std::uint32_t chd_subcode_size = 96;
// Bounds that no CD needs to pass: a larger value is damage, and is never allocated.
constexpr std::uint32_t chd_max_hunk_size = 1u << 20;
// A CD's addresses end at 99:59:74, 450000 frames, and each of its at most 99 tracks may
// take up to 3 frames more in the file, which pads every track to a multiple of 4.
constexpr std::uint64_t chd_max_frames = 450000 + 99 * 3;
constexpr std::uint32_t chd_max_metadata_entries = 256;
constexpr std::uint32_t chd_max_metadata_length = 4096;

// Why chd_open refuses a file, for the note after the message.
constexpr char cause_damaged_header[] = "a damaged CHD header";
constexpr char cause_damaged_map[] = "a damaged CHD map";
constexpr char cause_damaged_metadata[] = "damaged CHD metadata";
constexpr char cause_damaged_track[] = "damaged CHD track metadata";
constexpr char cause_needs_parent[] =
    "a CHD that needs its parent CHD, which this tool does not read: make it whole first "
    "(chdman copy, with its parent)";
constexpr char cause_unknown_codec[] = "a CHD compressed with a codec this tool does not read";
constexpr char cause_other_version[] = "a CHD of another version than 5";
constexpr char cause_no_data_track[] = "a CHD without a data track: a music CD?";

// Reads exactly n bytes at offset: 0, -201 when the file ends first, -601.
inline std::int32_t chd_read_exact(byte_source& f, std::uint64_t offset, std::uint8_t* buf,
                                   std::uint32_t n) {
  if (n == 0) return 0;  // an empty vector may have no buffer at all
  const std::int32_t got = f.read(offset, buf, n);
  if (got < 0) return got;
  return static_cast<std::uint32_t>(got) == n ? 0 : err_not_found;
}

// Whether n bytes at offset lie inside a file of size bytes (src_size_unknown: whether they
// may, which only reading them tells).
constexpr bool chd_inside(std::uint64_t offset, std::uint64_t n, std::uint64_t size) {
  return size == src_size_unknown || (offset <= size && n <= size - offset);
}

// Reads exactly n bytes at offset into *out, a length the file itself claims: refused with
// -201 before anything is allocated where the file is known to be shorter, and otherwise
// read a part at a time, so that what is allocated never runs far ahead of what the file
// gave. 0, -201 when the file ends first, -601.
std::int32_t chd_read_claimed(byte_source& f, std::uint64_t offset, std::uint32_t n,
                              std::vector<std::uint8_t>* out);
