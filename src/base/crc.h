// The CRCs of the formats the tool reads, each under the name of its catalogue entry, since
// two formats may both call theirs "the CRC-16" and mean different ones. None inverts its
// result; the 8- and 16-bit ones process bits most significant first, the CD's 32-bit one
// least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF. CHD files check their map
// and every hunk with it, so it takes eight bytes a step. Given the CRC of the bytes before
// p as from, it goes on from there: a long run may be checked in parts.
std::uint16_t crc16_ccitt_false(const std::uint8_t* p, std::size_t n, std::uint16_t from = 0xFFFF);

// CRC-16/UMTS (also called BUYPASS): polynomial 0x8005, initial value 0. A FLAC frame ends
// with it.
std::uint16_t crc16_umts(const std::uint8_t* p, std::size_t n);

// CRC-8/SMBUS: polynomial 0x07, initial value 0. A FLAC frame header ends with it.
std::uint8_t crc8_smbus(const std::uint8_t* p, std::size_t n);

// CRC-32/CD-ROM-EDC: polynomial 0x8001801B processed least significant bit first (reflected,
// 0xD8018001), initial value 0. The error detection code of a raw CD sector, stored
// little-endian after the bytes it covers. Every raw sector read is checked with it, so it
// is computed the fastest way the processor has (crc_edc.h): by carry-less multiplication
// where it can, by tables sixteen bytes a step elsewhere. Given the CRC of the bytes before
// p as from, it goes on from there: an ECM file's closing EDC covers a whole image, read in
// parts.
std::uint32_t crc32_cd_rom_edc(const std::uint8_t* p, std::size_t n, std::uint32_t from = 0);
