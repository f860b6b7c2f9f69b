// A FLAC frame decoder for the audio a CHD's cdfl hunks hold: frames of two channels of
// 16-bit samples, without a stream header. It stands in for libFLAC where Debian ships none
// (the Windows program); on Linux the tests hold it to libFLAC.
//
// A frame is: a header (sync 0x3FFE, block size, sample rate, channel assignment, sample
// size, the frame number in UTF-8 coding, CRC-8), one subframe a channel (constant,
// verbatim, fixed predictor of order 0 to 4, or linear predictor of order 1 to 32, the
// residual Rice-coded in partitions), padding to a byte, CRC-16. Stereo may be coded as
// left/side, side/right or mid/side.
#pragma once

#include <cstdint>

// Decodes frames from src (len bytes) until exactly n bytes of samples are out: each sample
// of the two channels in turn, 16-bit big-endian. Returns how many bytes of src the frames
// took; -601 for a damaged frame (a CRC, a code out of range, padding that is not zero, too
// many samples), frames that are not two channels of 16 bits, or a stream that ends first;
// -503 when memory is short; -501 for a null src or out, n not whole pairs of samples, or
// len of 2^31 or more. Never reads past len bytes of src nor writes past n bytes of out.
std::int32_t flac_decode(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                         std::uint32_t n);

// The same through libFLAC (Linux), for a stream whose frames hold `block` samples each.
std::int32_t flac_decode_libflac(const std::uint8_t* src, std::uint32_t len, std::uint8_t* out,
                                 std::uint32_t n, std::uint32_t block);
