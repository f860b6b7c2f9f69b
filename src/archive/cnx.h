// CNX containers: compressed archive entries.
//
// A container is:
//   offset 0    "CNX"
//   offset 3    9 bytes, not interpreted
//   offset 12   decompressed size, unsigned 32-bit big-endian
//   offset 16   the LZ stream, up to the end of the container
// The stream is a run of groups: a control byte whose four 2-bit codes, lowest pair first,
// each name an operation whose operand bytes follow in order:
//   0 skip          count k, k filler bytes; ends the group at once
//   1 literal       one byte, appended
//   2 back ref      b0 b1: length (b1 & 31) + 4, distance b0 * 8 + (b1 >> 5) + 1; the
//                   bytes are copied one at a time, so a distance below the length repeats
//   3 literal run   count n, n bytes appended
// A control byte of 0 read when the output holds exactly the decompressed size ends the
// stream; anywhere else it is a group that begins with a skip.
#pragma once

#include <cstdint>

constexpr std::uint32_t cnx_header_size = 16;
constexpr std::uint32_t cnx_max_size = 1u << 30;

// Decodes the stream of stream_len bytes into exactly out_size bytes at out. Returns 0, or
// -501 for a null pointer, -504 for a back reference before the first output byte, -505
// when the stream ends early, an operation starts with fewer than two bytes left, a literal
// reaches the last stream byte, or anything would be written past out_size. Prints nothing.
// Never reads outside the stream nor writes outside out_size bytes; on failure the output
// holds what was decoded before the failing operation.
std::int32_t dec_cnxlz(const std::uint8_t* stream, std::uint8_t* out, std::uint32_t stream_len,
                       std::uint32_t out_size);

// The decoder's forms: far from the ends of the stream and the output it decodes groups
// without tests, by moves that differ with the processor: those of any x86-64 processor, or
// those of processors with AVX2. dec_cnxlz takes the best the processor has; tests and
// benchmarks name one (all give the same results and bytes). An AVX2 form is available only
// where the processor has AVX2.
enum class cnx_path { best, x86_64, avx2 };
bool cnx_path_available(cnx_path path);
std::int32_t dec_cnxlz_on(cnx_path path, const std::uint8_t* stream, std::uint8_t* out,
                          std::uint32_t stream_len, std::uint32_t out_size);

// Decodes the container of length bytes at src into dst, which holds capacity bytes and is
// either src itself (decoded through a temporary copy) or a buffer apart from the
// container. Returns the decompressed size; -501 (a null pointer, length of 16 or less, no
// "CNX"), -505 (size above capacity or above 2^30) or -503 (no memory for the copy), none
// of them printed; or -1 after printing a stream failure under "dec_cnxlz".
std::int32_t dec_cnxdat(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length,
                        std::uint32_t capacity);
