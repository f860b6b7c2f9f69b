// The sectors of a compressed disc that a read decodes without taking them, kept for the
// read that comes for them.
//
// Such a disc is decoded a hunk of several sectors at a time, and a run's reads seldom begin
// or end where a hunk does: the entries of one kind lie between those of others, and each
// pass reads its own and skips the rest. So a hunk at either end of a read holds sectors of
// an entry that a later pass reads, which would decode the hunk again, on the reader's
// thread, before any worker can help. Those sectors are kept instead, up to a bound, and a
// sector is let go once it has been read or when room is needed, the sector kept longest
// first. A read takes the same bytes either way, and decodes no hunk it would not.
#pragma once

#include <cstdint>

#include "disc/sectors.h"

// The most sectors kept: 4 MiB of them, enough for the ends of every entry of the largest
// disc the tests build.
constexpr std::uint32_t hunk_ends_most = 2048;

// disc, which holds `sectors` sectors decoded in hunks of hunk_sectors sectors, sector 0
// being sector phase of its hunk, with the ends of the hunks it reads kept, at most `most`
// sectors of them. disc must give whole sectors, as a compressed image does.
sectors_ptr keep_hunk_ends(sectors_ptr disc, std::uint32_t sectors, std::uint32_t hunk_sectors,
                           std::uint32_t phase, std::uint32_t most = hunk_ends_most);
