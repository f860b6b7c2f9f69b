// PBP files (EBOOT.PBP): one or several PlayStation discs packed for a handheld, each as its
// raw 2352-byte sectors in blocks of 16, every block deflated or stored as it is.
//
// A file is, all numbers little-endian:
//   offset 0      00 "PBP", a version, then the offsets of eight sections; DATA.PSAR's is
//                 at byte 36
//   DATA.PSAR     "PSISOIMG0000", one disc; or "PSTITLEIMG000000" with, at +0x200, up to 5
//                 offsets (from DATA.PSAR, the first 0 ends them) of its discs' PSISOIMG0000
// and a disc, from its "PSISOIMG0000":
//   +0x400        the disc's ID, or "\0PGD" when the disc is encrypted (as is DATA.PSAR + 0x200
//                 in an encrypted file of several discs)
//   +0xBFC        where the blocks' data begins (0x100000)
//   +0x4000       the block index, 32-byte entries: offset (from where the data begins, 32
//                 bits), stored length (16 bits), then what no reader needs; an entry of
//                 length 0, or the 32,256th, ends it
// A block whose stored length is 0x9300 (16 sectors of 2352 bytes) is stored as it is; any
// other is raw deflate that inflates to exactly 0x9300 bytes. Block k holds sectors 16k to
// 16k + 15 of the disc, from its first sector (00:02:00) on. PARAM.SFO says what kind of
// program the file is; what tells a PlayStation disc is DATA.PSAR itself, so it is not read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "disc/sectors.h"

// The first bytes of a PBP file.
constexpr std::string_view pbp_magic{"\0PBP", 4};

// Bytes of one block: 16 raw sectors.
constexpr std::uint32_t pbp_block_size = 16 * 2352;

// The most blocks an index holds: 0xFC000 bytes of entries before 0x100000.
constexpr std::uint32_t pbp_max_blocks = 32256;

// How many discs the PBP in file holds. Returns 0 with *count set (1 to 5); -201 with
// *cause set when file is no PBP, is damaged before its discs, holds no PlayStation disc or
// is encrypted; -601 when it could not be read, *cause then saying why.
std::int32_t pbp_disc_count(byte_source& file, std::uint32_t* count, std::string* cause);

// Disc k (from 0) of the PBP in file as its raw image: 2352 bytes a sector from the disc's
// first sector on, as many sectors as its blocks hold (the last block's padding included).
// Its index is read here, once; a block is read and inflated when a read first needs it,
// and a few are kept. A block that does not inflate to exactly 0x9300 bytes, or that lies
// outside the file, is a read error (-601) for every read that touches it, whose fault()
// names the block and its sectors. Returns 0 with *out set; -201 with *cause set when the
// disc is encrypted, is not where the file says, or has no blocks; -601 as above.
std::int32_t pbp_disc_image(std::shared_ptr<byte_source> file, std::uint32_t k, source_ptr* out,
                            std::string* cause);

// The disc of the PBP in image whose ISO 9660 root holds the file wanted; where none does, the
// first whose root could not be read, else the first that is an ISO 9660 disc at all. Its
// sectors are checked and mended as a raw image's are, each holding its own address.
// Returns 1 when image is no PBP, leaving it as it is; otherwise image is taken, and the
// result is 0 with *out set, or, when no disc can be read, what the first disc gave: -201
// with *cause set, or -601 with *cause saying why.
std::int32_t pbp_open(source_ptr& image, const std::string& wanted, sectors_ptr* out,
                      std::string* cause);
