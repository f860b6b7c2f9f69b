// Byte sources over a file and over memory: the same bytes, the same end of the data at any
// offset up to 2^64 - 1, and the size each can tell.
#include "disc/source.h"

#include <unistd.h>

#include <cstdio>

#include "harness.h"
#include "vdd_builder.h"

namespace {

constexpr std::uint64_t top = UINT64_MAX;

// Reads of 4096 bytes or more go to a file by offset, shorter ones through its stream's
// buffer: both kinds, in turns, give the same bytes and the same end.
TEST(byte_source_test, a_file_and_memory_end_alike_at_any_offset_past_the_end) {
  scratch_dir dir;
  const bytes data = numbered(20000);
  write_file(dir.path / "f", data);
  const source_ptr sources[] = {file_source(dir.path / "f"), memory_source(data)};
  struct read_case {
    std::uint64_t at;
    std::uint32_t n;
    std::int32_t want;
  };
  const read_case cases[] = {
      {0, 10, 10},
      {19990, 100, 10},  // up to the end
      {20000, 1, 0},     // at it
      {20001, 1, 0},
      {std::uint64_t{1} << 44, 16, 0},  // past what common file systems let a file reach
      {(std::uint64_t{1} << 63) - 1, 16, 0},
      {std::uint64_t{1} << 63, 16, 0},  // past what any system seeks to
      {top, 16, 0},
      {top - 15, 16, 0},
      {12, 8192, 8192},
      {20, 4, 4},  // inside the bytes the read before took
      {16000, 8192, 4000},
      {19999, 4096, 1},
      {20000, 4096, 0},
      {std::uint64_t{1} << 44, 4096, 0},
      {(std::uint64_t{1} << 63) - 4096, 8192, 0},
      {(std::uint64_t{1} << 63) - 1, 4096, 0},
      {std::uint64_t{1} << 63, 4096, 0},
      {top - 4095, 4096, 0},
      {top, 4096, 0},
      {5, 3, 3},
      {30, 10, 10},
      {100, 8192, 8192},
      {40, 4, 4},  // where the read before the last one ended: the stream goes on there
  };
  for (const source_ptr& s : sources) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 20000u);
    for (const read_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.n << " bytes at " << c.at);
      bytes got(c.n, 0xA5);
      ASSERT_EQ(s->read(c.at, got.data(), c.n), c.want);
      if (c.want > 0) {
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.want,
                               data.begin() + static_cast<std::ptrdiff_t>(c.at)));
      }
    }
    // After a read that found the end, the bytes before it still read.
    bytes got(4);
    EXPECT_EQ(s->read(100, got.data(), 4), 4);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 100));
  }
}

TEST(byte_source_test, a_file_tells_its_size_as_it_is_now) {
  scratch_dir dir;
  write_file(dir.path / "f", bytes(300, 7));
  const source_ptr s = file_source(dir.path / "f");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 300u);
  write_file(dir.path / "f", bytes(70000, 7));  // the same file, rewritten in place
  EXPECT_EQ(s->size(), 70000u);
  bytes got(10);
  EXPECT_EQ(s->read(69995, got.data(), 10), 5);
}

TEST(byte_source_test, a_stream_that_is_no_file_has_no_size_and_its_seek_failure_stays_one) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abcd", 4), 4);
  ::close(fds[1]);
  const source_ptr s = file_source(file_ptr(::fdopen(fds[0], "rb")));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), src_size_unknown);
  bytes got(4);
  EXPECT_EQ(s->read(std::uint64_t{1} << 44, got.data(), 4), -601)
      << "where the end is not known, a seek that fails is a read error";
}

// A source whose every read fails, as a drive's does on a scratched disc.
struct failing_source final : byte_source {
  std::int32_t read(std::uint64_t, std::uint8_t*, std::uint32_t) override { return -601; }
  std::string fault() const override { return "the medium is scratched"; }
};

// A text is read to one byte past its bound, so that a parser can tell one too long; a read
// error is the read's status with the source's cause, and a bound no read can take is
// refused before anything is read.
TEST(byte_source_test, a_text_is_read_to_one_byte_past_its_bound) {
  const std::string data = "FILE \"game.bin\" BINARY\n";  // 24 bytes
  const bytes b(data.begin(), data.end());
  const struct {
    std::uint32_t limit;
    std::string want;
  } cases[] = {
      {100, data}, {24, data}, {23, data}, {22, data.substr(0, 23)}, {0, data.substr(0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const source_ptr s = memory_source(b);
    std::string text = "left over";
    EXPECT_EQ(src_read_text(*s, c.limit, &text), 0);
    EXPECT_EQ(text, c.want);
  }
  failing_source failing;
  std::string text, why;
  EXPECT_EQ(src_read_text(failing, 100, &text, &why), -601);
  EXPECT_EQ(why, "the medium is scratched");
  EXPECT_EQ(src_read_text(failing, 100, &text), -601) << "without a cause asked for";
  why.clear();
  const source_ptr s = memory_source(b);
  EXPECT_EQ(src_read_text(*s, src_max_read, &text, &why), -501);
  EXPECT_EQ(src_read_text(*s, UINT32_MAX, &text, &why), -501);
  EXPECT_TRUE(why.empty());
  EXPECT_EQ(src_read_text(*s, 100, nullptr, &why), -501);
}

}  // namespace
