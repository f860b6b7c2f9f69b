/*
 * Checks the two levels of the CNX decoder, dec_cnxlz on a bare stream and dec_cnxdat on a stream
 * behind its 16-byte header, and the test encoder that feeds them. Hand-written streams fix the
 * rules and the result codes; generated data, damaged streams and a sweep of distances and lengths
 * then compare each form of the decoder that the processor runs with a byte-by-byte reference
 * decoder. Output buffers mostly carry a guard byte past their end to show an overrun. Random data
 * comes from generators with fixed seeds, so a change in the order of draws changes the data of
 * the later cases.
 */
#include "archive/cnx.h"

#include <algorithm>
#include <random>

#include "cnx_encoder.h"
#include "cnx_reference.h"
#include "harness.h"
#include "noisy_picture.h"

namespace {

// Fills output buffers before a decode and sits one byte past the output size. Bytes that a failed
// decode leaves alone keep this value, so whole buffers can be compared after failures too.
constexpr std::uint8_t guard = 0xA5;

// The decoder's forms that this processor runs: each must give the byte-by-byte results.
std::vector<cnx_path> paths() {
  // The x86-64 form is listed without a test, while the AVX2 form is added only where available,
  // since its instructions would fault on a processor that lacks them.
  std::vector<cnx_path> p = {cnx_path::x86_64};
  if (cnx_path_available(cnx_path::avx2)) p.push_back(cnx_path::avx2);
  return p;
}

const char* path_name(cnx_path p) {
  return p == cnx_path::avx2 ? "avx2" : p == cnx_path::x86_64 ? "x86-64" : "best";
}

// Puts a 16-byte header before the stream: the magic at 0, nine filler bytes, and the output size
// at 12 to 15, highest byte first. A size of 10 is stored as 0, 0, 0, 10. The size is not checked
// against the stream, so tests can make the two disagree.
bytes container(std::uint32_t size, const bytes& stream) {
  bytes c = {'C', 'N', 'X', 9, 9, 9, 9, 9, 9, 9, 9, 9};
  c.push_back(static_cast<std::uint8_t>(size >> 24));
  c.push_back(static_cast<std::uint8_t>(size >> 16));
  c.push_back(static_cast<std::uint8_t>(size >> 8));
  c.push_back(static_cast<std::uint8_t>(size));
  c.insert(c.end(), stream.begin(), stream.end());
  return c;
}

// The text dec_cnxdat is expected to print, in code page 932, when its stream fails. Every code
// but -504 gets the second text, so call it only for -504 or -505; success and header errors print
// nothing.
std::string stream_message(std::int32_t code) {
  if (code == -504) return utf8_to_cp932("Error!  参照位置が正しくありません。in dec_cnxlz\n");
  return utf8_to_cp932("Error!  データ領域を超えました。in dec_cnxlz\n");
}

// One stream for dec_cnxlz with the output size the caller claims, which may differ from what the
// stream yields. The code in want is that of dec_cnxlz; dec_cnxdat reports the same failures as -1
// and a message.
struct stream_case {
  const char* what;
  bytes stream;
  std::uint32_t size;
  std::int32_t want;
  bytes out;  // the decoded bytes when want is 0
};

// A control byte holds four 2-bit codes, lowest first: 0 skip, 1 literal, 2 back reference, 3
// literal run. In the worked example 0x1B gives 3, 2, 1, 0: the run writes ABC, the reference 0x00
// 0x42 has distance 0 * 8 + 2 + 1 = 3 and length 2 + 4 = 6 and writes ABCABC, the literal writes
// X, and a skip of 0 bytes ends the group. The last 0 is a control byte that ends the stream
// because the output is complete.
const std::vector<stream_case>& stream_cases() {
  static const std::vector<stream_case> cases = {
      {"worked example",
       {0x1B, 3, 'A', 'B', 'C', 0x00, 0x42, 'X', 0, 0},
       10,
       0,
       {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'X'}},
      {"worked example, size 11: the stream ends first",
       {0x1B, 3, 'A', 'B', 'C', 0x00, 0x42, 'X', 0, 0},
       11,
       -505,
       {}},
      {"worked example, size 9: the last literal overflows",
       {0x1B, 3, 'A', 'B', 'C', 0x00, 0x42, 'X', 0, 0},
       9,
       -505,
       {}},
      {"literal, skip, final 0", {0x01, 'A', 0, 0}, 1, 0, {'A'}},
      {"a skip needs two bytes where it begins", {0x01, 'A', 0}, 1, -505, {}},
      {"four literals then the final 0 at once",
       {0x55, 'A', 'B', 'C', 'D', 0},
       4,
       0,
       {'A', 'B', 'C', 'D'}},
      {"distance 1 repeats one byte",
       {0x09, 'A', 0x00, 0x00, 0, 0},
       5,
       0,
       {'A', 'A', 'A', 'A', 'A'}},
      {"distance 2 after one byte", {0x09, 'A', 0x00, 0x20, 0, 0}, 5, -504, {}},
      {"too far back wins over too long", {0x09, 'A', 0x00, 0x20, 0, 0}, 1, -504, {}},
      {"distance equal to the position copies from the first byte",
       {0x0B, 4, 'A', 'B', 'C', 'D', 0x00, 0x60, 0, 0},
       8,
       0,
       {'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D'}},
      {"distance 2 with length 6 repeats a pair",
       {0x0B, 2, 'A', 'B', 0x00, 0x22, 0, 0},
       8,
       0,
       {'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B'}},
      {"empty literal run on a full output", {0x0D, 'A', 0, 0, 0}, 1, 0, {'A'}},
      {"literal on a full output", {0x05, 'A', 'B', 0, 0}, 1, -505, {}},
      {"back reference on a full output", {0x09, 'A', 0x00, 0x00, 0, 0}, 1, -505, {}},
      {"skip over two filler bytes", {0x01, 'A', 2, 0xAA, 0xBB, 0}, 1, 0, {'A'}},
      {"skip past the end", {0x01, 'A', 3, 0xAA, 0xBB, 0}, 1, -505, {}},
      {"bytes after the final 0 are ignored", {0x01, 'A', 0, 0, 0xFF, 0xFF, 0xFF}, 1, 0, {'A'}},
      {"output complete but no final 0", {0x55, 'A', 'B', 'C', 'D'}, 4, -505, {}},
      {"literal run reaching the last stream byte", {0x03, 2, 'A', 'B'}, 2, -505, {}},
      {"literal with fewer than two bytes left", {0x01, 'A'}, 1, -505, {}},
      {"empty output", {0}, 0, 0, {}},
      {"control 0 before the output is complete is a skip group",
       {0x00, 2, 0xEE, 0xEE, 0x01, 'A', 0, 0},
       1,
       0,
       {'A'}},
      {"skip group running past the end", {0x00, 5, 0xEE}, 1, -505, {}},
      {"empty stream", {}, 0, -505, {}},
  };
  return cases;
}

TEST(dec_cnxlz, follows_every_rule_of_the_stream) {
  for (const stream_case& c : stream_cases()) {
    SCOPED_TRACE(c.what);
    bytes out(c.size + 1, guard);
    // An empty vector may give a null data pointer, which would be answered with -501 before the
    // stream rules are reached. The length passed on stays 0, so the substitute byte does not
    // count as part of the stream.
    const bytes stream = c.stream.empty() ? bytes{0xFF} : c.stream;  // a valid pointer
    const auto len = static_cast<std::uint32_t>(c.stream.size());
    EXPECT_EQ(dec_cnxlz(stream.data(), out.data(), len, c.size), c.want);
    for (const cnx_path path : paths()) {
      bytes on(c.size + 1, guard);
      EXPECT_EQ(dec_cnxlz_on(path, stream.data(), on.data(), len, c.size), c.want)
          << path_name(path);
      // The whole buffers are compared, also after a failure, so the forms must agree on the bytes
      // written before the error and not only on the result.
      EXPECT_EQ(on, out) << path_name(path);
    }
    EXPECT_EQ(out[c.size], guard) << "wrote past the output size";
    if (c.want == 0) {
      EXPECT_EQ(bytes(out.begin(), out.end() - 1), c.out);
    }

    bytes ref(c.size + 1, guard);
    EXPECT_EQ(cnx_reference_decode(stream.data(), ref.data(), len, c.size), c.want);
    EXPECT_EQ(ref, out) << "differs from the byte-by-byte decoder";
  }
}

TEST(dec_cnxlz, refuses_null_pointers) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  EXPECT_EQ(dec_cnxlz(nullptr, b, 1, 0), -501);
  EXPECT_EQ(dec_cnxlz(b, nullptr, 1, 0), -501);
}

// Tests the longest distance on both sides of its limit. With 2047 bytes written it would start
// one byte before the output and must give -504; with 2048 it starts exactly at the first byte.
TEST(dec_cnxlz, distance_2048_needs_2048_bytes_before_it) {
  for (std::uint32_t produced : {2047u, 2048u}) {
    SCOPED_TRACE(produced);
    bytes data(produced);
    for (std::uint32_t i = 0; i < produced; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // Literal runs for the data (the encoder's plain mode), then one back reference of
    // distance 2048 and length 4 in a group of its own.
    bytes stream = cnx_encode_stream(data, {.skips = false, .matches = false});
    // Left in place, this 0 would come before the output is complete and be read as a skip group,
    // which would take the 0x02 of the tail as its filler count.
    stream.pop_back();  // the final 0
    // 0x02 is one back reference followed by a skip. 0xFF 0xE0 gives distance 255 * 8 + 7 + 1 =
    // 2048 and length 0 + 4 = 4; the two zeros are the skip's count and the final control byte.
    const bytes tail = {0x02, 0xFF, 0xE0, 0, 0};
    stream.insert(stream.end(), tail.begin(), tail.end());
    bytes out(produced + 4 + 1, guard);
    const std::int32_t r = dec_cnxlz(stream.data(), out.data(),
                                     static_cast<std::uint32_t>(stream.size()), produced + 4);
    if (produced == 2047) {
      EXPECT_EQ(r, -504);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(bytes(out.begin() + 2048, out.begin() + 2052),
                bytes(data.begin(), data.begin() + 4));
    }
    EXPECT_EQ(out[produced + 4], guard);
  }
}

// Runs each stream through dec_cnxdat twice, into a separate buffer and over its own container,
// where output could overwrite input not yet read. Result, message and decoded bytes must be the
// same both ways.
TEST(dec_cnxdat, decodes_in_place_and_apart_alike) {
  for (const stream_case& c : stream_cases()) {
    if (c.stream.empty()) continue;  // no container of 16 bytes or fewer gets to the stream
    SCOPED_TRACE(c.what);
    const bytes box = container(c.size, c.stream);
    const auto len = static_cast<std::uint32_t>(box.size());
    // On success dec_cnxdat returns the number of bytes decoded, not 0. Both stream errors become
    // -1, and only the printed text tells them apart.
    const std::int32_t want = c.want == 0 ? static_cast<std::int32_t>(c.size) : -1;
    const std::string said = c.want == 0 ? "" : stream_message(c.want);

    bytes apart(c.size + 1, guard);
    std::int32_t r = 0;
    EXPECT_EQ(capture_stdout([&] { r = dec_cnxdat(box.data(), apart.data(), len, c.size); }), said);
    EXPECT_EQ(r, want);
    EXPECT_EQ(apart[c.size], guard);

    bytes in_place = box;
    // The shared buffer must hold the whole container before the decode and the whole output after
    // it, so the larger of the two is its capacity. The guard goes behind that.
    const std::uint32_t cap = std::max<std::uint32_t>(len, c.size);
    in_place.resize(cap + 1, guard);
    EXPECT_EQ(capture_stdout([&] { r = dec_cnxdat(in_place.data(), in_place.data(), len, cap); }),
              said);
    EXPECT_EQ(r, want);
    EXPECT_EQ(in_place[cap], guard);
    if (c.want == 0) {
      EXPECT_EQ(bytes(apart.begin(), apart.end() - 1), c.out);
      EXPECT_EQ(bytes(in_place.begin(), in_place.begin() + c.size), c.out);
    }
  }
}

// Header errors come back as their own codes with nothing printed, unlike stream errors, which
// print and return -1. The valid container is 16 + 4 = 20 bytes long, so the cases of length 20
// differ from a good call in one respect each, and the last one is the good call.
TEST(dec_cnxdat, checks_the_header_first_and_silently) {
  const bytes ok = container(1, {0x01, 'A', 0, 0});
  bytes no_magic = ok;
  no_magic[2] = 'Y';
  bytes out(16, guard);
  struct header_case {
    const char* what;
    const std::uint8_t* src;
    std::uint8_t* dst;
    std::uint32_t length;
    std::uint32_t capacity;
    std::int32_t want;
  };
  const header_case cases[] = {
      {"no source", nullptr, out.data(), 20, 16, -501},
      {"no destination", ok.data(), nullptr, 20, 16, -501},
      {"16 bytes: no stream", ok.data(), out.data(), 16, 16, -501},
      {"not CNX", no_magic.data(), out.data(), 20, 16, -501},
      {"size above the capacity", ok.data(), out.data(), 20, 0, -505},
      {"capacity equal to the size", ok.data(), out.data(), 20, 1, 1},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t r = 0;
    EXPECT_EQ(capture_stdout([&] { r = dec_cnxdat(c.src, c.dst, c.length, c.capacity); }), "");
    EXPECT_EQ(r, c.want);
  }
}

TEST(dec_cnxdat, accepts_sizes_up_to_2_to_the_30) {
  // A stream that fails before it writes a byte shows whether the size test passed: the
  // size test fails silently with -505, the stream loudly with -1.
  std::uint8_t out[1] = {guard};
  // The one stream byte is a control 0 while output is still due, so it begins a skip group whose
  // count byte is missing. The decode fails before it writes, which is why a one-byte destination
  // is enough for a claimed capacity of 1 GiB.
  const bytes at_limit = container(1u << 30, {0x00});
  const bytes past_limit = container((1u << 30) + 1, {0x00});
  std::int32_t r = 0;
  EXPECT_EQ(capture_stdout([&] { r = dec_cnxdat(at_limit.data(), out, 17, 1u << 30); }),
            stream_message(-505));
  EXPECT_EQ(r, -1);
  // The capacity is the largest 32-bit value, so the refusal can only come from the limit on the
  // size itself and not from the capacity test.
  EXPECT_EQ(capture_stdout([&] { r = dec_cnxdat(past_limit.data(), out, 17, 0xFFFFFFFFu); }), "");
  EXPECT_EQ(r, -505);
  EXPECT_EQ(out[0], guard);

  // With no output due, the same single 0 is the final control byte. The result 0 here is the size
  // and means success.
  const bytes empty = container(0, {0x00});
  EXPECT_EQ(dec_cnxdat(empty.data(), out, 17, 0), 0);
}

// Picture-like data: indexed rows that repeat with small changes; repetitive data; noise;
// noisy gradients (references of every length between short literal runs); patterns of 1 to
// 16 bytes repeated (references that overlap their output at every short distance).
constexpr int sample_kinds = 5;
// Returns exactly n bytes, n = 0 included. The generator is passed by reference and moves on by an
// amount that depends on kind and n, so adding or reordering calls changes the data of the calls
// after them.
bytes sample_data(int kind, std::size_t n, std::mt19937& rng) {
  bytes d(n);
  if (kind == 3) {
    // One row more than n / 320 is asked for, so there are at least n bytes before the cut to n.
    d = noisy_gradient(320, static_cast<std::uint32_t>(n / 320 + 1), rng());
    d.resize(n);
  } else if (kind == 4) {
    for (std::size_t i = 0; i < n;) {
      const std::size_t period = 1 + rng() % 16;
      // The pattern is repeated for up to 199 bytes past its first copy. Only n can cut the first
      // copy short, and then i has reached end and the repeating loop does not run, so d[i -
      // period] stays inside the current pattern.
      const std::size_t end = std::min(n, i + period + rng() % 200);
      for (std::size_t k = 0; k < period && i < end; ++k, ++i)
        d[i] = static_cast<std::uint8_t>(rng());
      for (; i < end; ++i) d[i] = d[i - period];
    }
  } else if (kind == 0) {
    // Rows of 320 bytes made of tiles 16 wide and 24 high, with about one byte in 50 raised by 1.
    // For i = 6500, x is 100 and y is 20, so the value is (6 + 0) % 7 = 6, or 7 when raised.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t x = i % 320;
      const std::size_t y = i / 320;
      d[i] = static_cast<std::uint8_t>((x / 16 + y / 24) % 7 + ((rng() % 50 == 0) ? 1 : 0));
    }
  } else if (kind == 1) {
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>("ABC"[i / 40 % 3]);
  } else {
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  }
  return d;
}

// Counts what a stream uses, walking its groups: skips with filler, single literals,
// back references (all of them, those that overlap their output, the longest length),
// literal runs.
struct op_use {
  int skips_with_filler = 0, literals = 0, references = 0, overlapping = 0, runs = 0;
  unsigned longest_reference = 0;
};

// Takes a bare stream without its header. Operands are read without bounds checks, so it must be
// given well-formed encoder output, not a damaged stream.
op_use ops_used(const bytes& s) {
  op_use u;
  std::size_t i = 0;
  // The last byte is the final control 0 and has no operands, so the walk stops in front of it.
  while (i + 1 < s.size()) {
    unsigned ctrl = s[i++];
    for (int op = 0; op < 4; ++op, ctrl >>= 2) {
      const unsigned code = ctrl & 3;
      // A skip ends its group at once: the codes above it in the control byte are not used, and
      // the byte after the filler is the next control byte.
      if (code == 0) {
        if (s[i] > 0) ++u.skips_with_filler;
        i += 1 + s[i];
        break;
      }
      if (code == 1) ++u.literals, i += 1;
      if (code == 2) {
        const unsigned n = (s[i + 1] & 31u) + 4;
        ++u.references;
        u.longest_reference = std::max(u.longest_reference, n);
        // A reference overlaps its output when its distance is smaller than its length. For 0x00
        // 0x42 the distance is 3 and the length 6, so its last three bytes are copies of bytes it
        // wrote itself.
        if (s[i] * 8u + (s[i + 1] >> 5) + 1 < n) ++u.overlapping;
        i += 2;
      }
      if (code == 3) ++u.runs, i += 1 + s[i];
    }
  }
  return u;
}

// Round trips alone would pass even if the encoder wrote nothing but literals. The operations are
// therefore counted over all the samples, and the test fails if a kind of operation never
// occurred.
TEST(cnx_encoder, round_trips_and_uses_every_operation) {
  std::mt19937 rng(1234);
  op_use total;
  for (int kind = 0; kind < sample_kinds; ++kind) {
    for (std::size_t n : {0u, 1u, 5u, 300u, 4096u, 70001u}) {
      for (bool skips : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << n << " skips " << skips);
        const bytes data = sample_data(kind, n, rng);
        const bytes box = cnx_encode(data, {.skips = skips});
        EXPECT_EQ(box.back(), 0);
        // The extra byte also keeps the destination pointer from being null when n is 0, which
        // would be refused with -501.
        bytes out(n + 1, guard);
        EXPECT_EQ(dec_cnxdat(box.data(), out.data(), static_cast<std::uint32_t>(box.size()),
                             static_cast<std::uint32_t>(n)),
                  static_cast<std::int32_t>(n));
        EXPECT_EQ(bytes(out.begin(), out.end() - 1), data);
        const op_use u = ops_used(bytes(box.begin() + 16, box.end()));
        total.skips_with_filler += u.skips_with_filler;
        total.literals += u.literals;
        total.overlapping += u.overlapping;
        total.runs += u.runs;
      }
    }
  }
  EXPECT_GT(total.skips_with_filler, 0);
  EXPECT_GT(total.literals, 0);
  EXPECT_GT(total.overlapping, 0);
  EXPECT_GT(total.runs, 0);
}

// The encoder's ways of choosing matches, each of which the benchmark uses for a shape of
// data: all round-trip; the short mode never makes a reference longer than asked; the
// greedy mode takes the nearest match, so it makes no fewer references than the best.
TEST(cnx_encoder, match_modes_round_trip_and_keep_their_promise) {
  std::mt19937 rng(77);
  const bytes data = sample_data(0, 20000, rng);
  // Indexed by the value of the mode, so the enumerators must stay best = 0, greedy = 1 and
  // shortest = 2; the comparisons at the end rely on the same numbers.
  int refs[3] = {};
  for (const auto mode :
       {cnx_options::mode::best, cnx_options::mode::greedy, cnx_options::mode::shortest}) {
    SCOPED_TRACE(static_cast<int>(mode));
    cnx_options opt;
    opt.match_mode = mode;
    // Set for all three modes, but only the shortest mode is held to it. The best mode is expected
    // to go past 6, which shows that the data does offer longer matches.
    opt.max_length = 6;
    const bytes stream = cnx_encode_stream(data, opt);
    bytes out(data.size());
    ASSERT_EQ(dec_cnxlz(stream.data(), out.data(), static_cast<std::uint32_t>(stream.size()),
                        static_cast<std::uint32_t>(data.size())),
              0);
    EXPECT_EQ(out, data);
    const op_use u = ops_used(stream);
    refs[static_cast<int>(mode)] = u.references;
    if (mode == cnx_options::mode::shortest) {
      EXPECT_LE(u.longest_reference, 6u);
    } else if (mode == cnx_options::mode::best) {
      EXPECT_GT(u.longest_reference, 6u);
    }
  }
  EXPECT_GE(refs[1], refs[0]);
  EXPECT_GT(refs[2], refs[0]);
}

// Damaged streams: whatever a mutation or truncation does, the decoder gives one of its
// results, the same bytes and result as the byte-by-byte decoder, and stays in bounds
// (the sanitizers watch the last part).
TEST(dec_cnxdat, damaged_streams_match_the_reference) {
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    // Every fourth stream long enough for the unchecked path, checked distances and not.
    const std::size_t n = round % 4 == 3 ? 2000 + rng() % 30000 : rng() % 3000;
    const bytes data = sample_data(round % sample_kinds, n, rng);
    bytes box = cnx_encode(data, {.skips = round % 2 == 0});
    switch (rng() % 4) {
      case 0:
        // Leaves between 16 bytes, the header alone, and the full length. Every mutation keeps the
        // header, and since a stream has at least its final 0, the divisors here and below are not
        // zero.
        box.resize(16 + rng() % (box.size() - 15));
        break;
      case 1:
        for (int k = 0; k < 3; ++k)
          box[16 + rng() % (box.size() - 16)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        box[16 + rng() % (box.size() - 16)] = static_cast<std::uint8_t>(rng());
        break;
      case 3:
        for (std::size_t k = 16; k < box.size(); ++k) box[k] = static_cast<std::uint8_t>(rng());
        break;
    }
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    // One round in four claims a size unrelated to the data, so that output which ends too early
    // or too late is tried as well.
    if (rng() % 4 == 0) size = static_cast<std::uint32_t>(rng() % 4000);
    const auto len = static_cast<std::uint32_t>(box.size());
    // A container cut to its header has no stream to compare, and dec_cnxdat would refuse it with
    // -501 instead of a stream result.
    if (len <= 16) continue;
    const bytes stream(box.begin() + 16, box.end());

    bytes fast(size + 1, guard), ref(size + 1, guard);
    const std::int32_t r = dec_cnxlz(stream.data(), fast.data(), len - 16, size);
    ASSERT_EQ(r, cnx_reference_decode(stream.data(), ref.data(), len - 16, size)) << round;
    ASSERT_TRUE(r == 0 || r == -504 || r == -505) << r;
    ASSERT_EQ(fast, ref) << round;
    for (const cnx_path path : paths()) {
      bytes on(size + 1, guard);
      ASSERT_EQ(dec_cnxlz_on(path, stream.data(), on.data(), len - 16, size), r)
          << round << " " << path_name(path);
      ASSERT_EQ(on, ref) << round << " " << path_name(path);
    }

    // The header still holds the size of the original data. It must name the size used for the
    // bare stream above, or dec_cnxdat would be decoding a different case.
    box[12] = static_cast<std::uint8_t>(size >> 24);
    box[13] = static_cast<std::uint8_t>(size >> 16);
    box[14] = static_cast<std::uint8_t>(size >> 8);
    box[15] = static_cast<std::uint8_t>(size);
    bytes in_place = box;
    const std::uint32_t cap = std::max(len, size);
    in_place.resize(cap, guard);
    std::int32_t r_apart = 0, r_in_place = 0;
    capture_stdout([&] {
      r_apart = dec_cnxdat(box.data(), fast.data(), len, size);
      r_in_place = dec_cnxdat(in_place.data(), in_place.data(), len, cap);
    });
    ASSERT_EQ(r_apart, r == 0 ? static_cast<std::int32_t>(size) : -1);
    ASSERT_EQ(r_in_place, r_apart);
    if (r == 0) {
      ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + size, in_place.begin()));
    }
  }
}

// Every distance from 1 to 2048 with every length from 4 to 35, each after literals of a
// count below 24 that varies with both (a single literal where the count is 1): once far from
// the ends of the stream and the output (the decoder's unchecked path), then long literal
// runs with references into them, and once at the very end (distances up to 20 there, where
// every operation is checked). Every form of the decoder and the byte-by-byte decoder write
// the same bytes, and the output is what the data model says.
TEST(dec_cnxlz, every_distance_and_length_reads_as_byte_by_byte) {
  // Builds the stream by hand together with want, the bytes it must decode to. The lambdas below
  // append to both, so the expected output does not depend on the encoder or on any decoder.
  std::mt19937 rng(8);
  bytes stream, want;
  std::uint32_t group_ops = 0;
  std::size_t ctrl_at = 0;
  // Adds one operation. The first of a group reserves the control byte ahead of its operands, and
  // later ones set their two bits in it: a literal then a reference give 1 | 2 << 2 = 0x09. The
  // control byte is kept as an index because the vector may move as it grows.
  const auto op = [&](std::uint32_t code, const bytes& operands) {
    if (group_ops == 0) {
      ctrl_at = stream.size();
      stream.push_back(0);
    }
    stream[ctrl_at] = static_cast<std::uint8_t>(stream[ctrl_at] | code << (2 * group_ops));
    stream.insert(stream.end(), operands.begin(), operands.end());
    group_ops = (group_ops + 1) % 4;
  };
  // Takes 0 to 255, the range of the count byte. A run of 0 is valid and writes only that count.
  const auto run = [&](std::uint32_t n) {
    bytes o = {static_cast<std::uint8_t>(n)};
    for (std::uint32_t k = 0; k < n; ++k) o.push_back(static_cast<std::uint8_t>(rng()));
    want.insert(want.end(), o.begin() + 1, o.end());
    op(3, o);
  };
  const auto literal = [&] {
    const auto b = static_cast<std::uint8_t>(rng());
    want.push_back(b);
    op(1, {b});
  };
  const auto match = [&](std::uint32_t dist, std::uint32_t n) {
    // The distance less 1 takes 11 bits and the length less 4 takes 5, so dist must be 1 to 2048
    // and n 4 to 35. The cast drops the upper distance bits, which are already in the first byte:
    // 2048 with length 4 becomes 0xFF 0xE0.
    op(2, {static_cast<std::uint8_t>((dist - 1) >> 3),
           static_cast<std::uint8_t>((dist - 1) << 5 | (n - 4))});
    // Copies one byte at a time while want grows, so a distance shorter than the length reads
    // bytes just appended; distance 1 repeats the last byte.
    for (std::uint32_t k = 0; k < n; ++k) want.push_back(want[want.size() - dist]);
  };
  // 9 * 255 = 2295 literal bytes come first, more than the longest distance, so no reference can
  // reach before the output.
  for (int k = 0; k < 9; ++k) run(255);
  for (std::uint32_t dist = 1; dist <= 2048; ++dist) {
    for (std::uint32_t n = 4; n <= 35; ++n) {
      // Gives 0 to 23 literals. Distance 1 with length 18 gives 25 % 24 = 1 and takes the literal
      // operation; with length 17 it gives 0, an empty run.
      const std::uint32_t count = (dist * 7 + n) % 24;
      if (count == 1) {
        literal();
      } else {
        run(count);
      }
      match(dist, n);
    }
  }
  for (const std::uint32_t n : {16u, 17u, 48u, 49u, 64u, 65u, 200u, 255u}) {
    run(n);
    // Starts inside the run just written, since n / 3 + 4 is below n for every n listed. For 16
    // the distance is 9 and the length 20; for 255 they are 89 and 35.
    match(n / 3 + 4, 4 + n % 32);
    match(17, 16);
  }
  // The same at the end, where every operation is checked.
  const std::size_t tail_from = want.size();
  for (std::uint32_t dist = 1; dist <= 20; ++dist) {
    for (std::uint32_t n = 4; n <= 35; n += 7) match(dist, n);
  }
  // The unused codes of an open group are 0, so the next one is read as a skip and needs a count
  // byte. After a full group the next byte is already a control byte, and only the final 0 is due.
  if (group_ops != 0) stream.push_back(0);  // a skip closes the group
  stream.push_back(0);
  ASSERT_GT(tail_from, 4096u);

  const auto len = static_cast<std::uint32_t>(stream.size());
  const auto size = static_cast<std::uint32_t>(want.size());
  bytes ref(size + 1, guard);
  ASSERT_EQ(cnx_reference_decode(stream.data(), ref.data(), len, size), 0);
  // The reference decoder is itself checked against the model here, so the comparisons with ref
  // below also hold each form to the model.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), ref.begin()));
  for (const cnx_path path : paths()) {
    SCOPED_TRACE(path_name(path));
    bytes out(size + 1, guard);
    ASSERT_EQ(dec_cnxlz_on(path, stream.data(), out.data(), len, size), 0);
    EXPECT_EQ(out, ref);
  }
}

}  // namespace
