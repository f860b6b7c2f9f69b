// ECM files that claim far more than the file or a CD holds: each is read up to where the
// claim is found out, and what the reader allocates for it stays small whatever it claims,
// the marks of the longest CD included. This program counts every allocation made through
// operator new, so it runs apart from the other unit tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "counted_new.h"
#include "disc/ecm.h"
#include "ecm_builder.h"

namespace {

// An ECM file as the encoder writes a raw Mode 2 image, its bytes made as they are read:
// per sector a literal record of sync and header and a type 2 item (2070 bytes in all),
// sectors times, then the end marker.
class mode2_ecm final : public byte_source {
 public:
  explicit mode2_ecm(std::uint64_t sectors) : sectors_(sectors) {
    std::uint8_t* p = period_;
    *p++ = ecm_header(0, 16)[0];
    const std::uint8_t sync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(p, sync, 12);
    p += 12;
    *p++ = 0x00;
    *p++ = 0x02;
    *p++ = 0x00;
    *p++ = 0x02;  // mode 2
    *p++ = ecm_header(2, 1)[0];
    const std::uint8_t sub[4] = {0, 0, 0x08, 0};
    std::memcpy(p, sub, 4);
    p += 4;
    for (int i = 0; i < 2048; ++i) *p++ = static_cast<std::uint8_t>(i * 7);
  }

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    static constexpr std::uint8_t magic[4] = {'E', 'C', 'M', 0};
    static constexpr std::uint8_t end[9] = {0xFC, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0};
    const std::uint64_t body = 4 + sectors_ * sizeof period_;
    const std::uint64_t total = body + sizeof end;
    std::uint32_t done = 0;
    while (done < n && offset + done < total) {
      const std::uint64_t at = offset + done;
      const std::uint8_t* from = nullptr;
      std::uint64_t left = 0;
      if (at < 4) {
        from = magic + at;
        left = 4 - at;
      } else if (at < body) {
        const std::uint64_t in = (at - 4) % sizeof period_;
        from = period_ + in;
        left = sizeof period_ - in;
      } else {
        from = end + (at - body);
        left = total - at;
      }
      const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, n - done));
      std::memcpy(buf + done, from, take);
      done += take;
    }
    return static_cast<std::int32_t>(done);
  }

  std::uint64_t size() const override { return 4 + sectors_ * sizeof period_ + 9; }

 private:
  std::uint64_t sectors_;
  std::uint8_t period_[1 + 16 + 1 + 4 + 2048];
};

struct outcome {
  std::int32_t status = 0;
  std::string why;
  std::uint64_t size = 0;  // of the image
  std::int32_t last = 0;   // a read of the image's last byte
  std::int32_t past = 0;   // a read of the byte after it
  std::string fault;
  std::size_t peak = 0;
};

outcome open_and_read(source_ptr file) {
  outcome o;
  const std::size_t before = restart_peak();
  {
    source_ptr image;
    o.status = ecm_open(std::move(file), &image, &o.why);
    if (o.status == 0) {
      o.size = image->size();
      std::uint8_t b[2];
      o.last = image->read(o.size - 1, b, 1);
      o.past = image->read(o.size, b, 1);
      o.fault = image->fault();
    }
  }
  o.peak = allocated_peak() - before;
  return o;
}

TEST(ecm_bounds_test, records_past_the_longest_cd_are_damage_and_the_marks_stay_small) {
  // 2352 bytes a sector: the sectors the longest CD holds, and a hundred more.
  const std::uint64_t sectors = ecm_max_image / 2352;
  const outcome o = open_and_read(std::make_unique<mode2_ecm>(sectors + 100));
  ASSERT_EQ(o.status, 0) << o.why;
  // The last sector's literal record still fits, its item no longer does.
  EXPECT_EQ(o.size, sectors * 2352 + 16);
  EXPECT_EQ(o.last, 1);
  EXPECT_EQ(o.past, -601);
  EXPECT_EQ(o.fault, "the ECM file is damaged: its records claim more than a CD holds");
  // A mark every 64 KiB of the image, 16 bytes each, and a window of the file; never a
  // mark for each of the 937,000 records.
  EXPECT_LE(o.peak, std::size_t{3} << 19);

  // The same records up to the end marker, as a CD of that length.
  const outcome whole = open_and_read(std::make_unique<mode2_ecm>(sectors));
  ASSERT_EQ(whole.status, 0) << whole.why;
  EXPECT_EQ(whole.size, sectors * 2352);
  EXPECT_EQ(whole.past, 0);
}

TEST(ecm_bounds_test, a_claim_is_found_out_before_anything_is_sized_by_it) {
  struct claim {
    const char* what;
    bytes file;
    std::int32_t status;
  };
  bytes huge = {'E', 'C', 'M', 0};
  const bytes h = ecm_header(1, 0x7FFFFFFF);
  huge.insert(huge.end(), h.begin(), h.end());
  bytes literal = {'E', 'C', 'M', 0};
  const bytes l = ecm_header(0, 1000000000);
  literal.insert(literal.end(), l.begin(), l.end());
  literal.insert(literal.end(), 3000, 0x11);
  const claim claims[] = {
      {"2^31 - 1 Mode 1 sectors", huge, -201},
      {"a billion literal bytes, 3000 there", literal, 0},
  };
  for (const claim& c : claims) {
    SCOPED_TRACE(c.what);
    const outcome o = open_and_read(memory_source(c.file));
    EXPECT_EQ(o.status, c.status) << o.why;
    // Two windows of the file, the walk's and the reads'.
    EXPECT_LE(o.peak, std::size_t{1} << 19);
    if (c.status == 0) {
      EXPECT_EQ(o.size, 3000u);
      EXPECT_EQ(o.past, -601);
    }
  }
}

}  // namespace
