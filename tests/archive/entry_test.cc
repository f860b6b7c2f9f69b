/*
 * Exercises reading archive entries, by decoded record with vdd_readent and by name with
 * vdd_readseq. Archives are built in memory and read into buffers filled beforehand with a stale
 * byte, which shows what a call wrote, cleared or left alone. Output is captured along with the
 * return value, because some failures print a CP932 message and others are silent. The flag
 * vdd_dir.read_failed outlives a call, so the read error test resets it by hand.
 */
#include "archive/entry.h"

#include <memory>

#include "base/bytes.h"
#include "cnx_encoder.h"
#include "harness.h"
#include "memory_disc.h"
#include "vdd_builder.h"

namespace {

// Not zero, so a byte that was cleared can be told from one that was never touched.
constexpr std::uint8_t stale = 0xA5;

// An archive in memory and its records, for reading entries by record.
struct opened {
  // Kept beside the source because tests measure it and build further sources from it.
  bytes archive;
  source_ptr file;
  std::vector<vdd_entry> records;
};

// Takes the count from the first four bytes and decodes that many 24-byte records itself, without
// vdd_loaddir. The count is not checked against the size, so the archive must be well formed.
opened open_archive(bytes archive) {
  opened o;
  o.archive = std::move(archive);
  o.file = memory_source(o.archive);
  const std::uint32_t n = get_le32(o.archive.data());
  for (std::uint32_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 24> rec;
    std::copy_n(o.archive.begin() + static_cast<std::ptrdiff_t>(vdd_record_at(i)), 24, rec.begin());
    o.records.push_back(vdd_decode(rec));
  }
  return o;
}

class vdd_readent_test : public testing::Test {
 protected:
  void SetUp() override {
    // Tests pick records by their index in this list: 0 plain, 1 compressed, 2 a near miss of the
    // CNX signature, 3 empty.
    a = open_archive(vdd_build({
        {"PLAIN.DAT", plain},
        {"PACKED.DAT", cnx_encode(unpacked, {.skips = true})},
        {"CNQ.DAT", cn_other},
        {"EMPTY.DAT", {}},
    }));
  }
  // Reads entry e into a buffer of capacity bytes that held stale bytes before.
  std::int32_t read(vdd_entry e, std::uint32_t capacity, std::string* printed = nullptr) {
    // One byte more than the capacity passed on: a guard that zero_from() expects to find still
    // stale.
    buf.assign(capacity + 1, stale);
    std::int32_t r = 0;
    const std::string out =
        capture_stdout([&] { r = vdd_readent(a.file.get(), e, buf.data(), capacity); });
    // A caller that does not ask for the output thereby asserts that there was none.
    if (printed != nullptr) {
      *printed = out;
    } else {
      EXPECT_EQ(out, "");
    }
    return r;
  }
  bytes head(std::size_t n) const { return bytes(buf.begin(), buf.begin() + n); }
  // True when the bytes from n up to capacity are zero and the guard after them is untouched.
  // After reading 5000 bytes with capacity 8000, bytes 5000 to 7999 must be 0 and byte 8000 stale.
  // It relies on buf as read() left it, with the same capacity.
  bool zero_from(std::size_t n, std::size_t capacity) const {
    for (std::size_t i = n; i < capacity; ++i) {
      if (buf[i] != 0) return false;
    }
    return buf[capacity] == stale;
  }

  const bytes plain = numbered(5000, 1);
  const bytes unpacked = numbered(9000, 2);
  // Shares its first two letters with CNX and differs in the third, so a check of the first two
  // alone would take it for compressed data.
  const bytes cn_other = {'C', 'N', 'Q', 1, 2, 3};
  opened a;
  bytes buf;
};

TEST_F(vdd_readent_test, reads_a_plain_entry_and_clears_the_rest) {
  EXPECT_EQ(read(a.records[0], 8000), 5000);
  EXPECT_EQ(head(5000), plain);
  EXPECT_TRUE(zero_from(5000, 8000));
}

TEST_F(vdd_readent_test, decompresses_a_cnx_entry) {
  EXPECT_EQ(read(a.records[1], 12000), 9000);
  EXPECT_EQ(head(9000), unpacked);
  EXPECT_TRUE(zero_from(9000, 12000));
}

TEST_F(vdd_readent_test, data_that_only_starts_like_cnx_comes_back_as_read) {
  EXPECT_EQ(read(a.records[2], 16), 6);
  EXPECT_EQ(head(6), cn_other);
  EXPECT_TRUE(zero_from(6, 16));
}

TEST_F(vdd_readent_test, an_empty_entry_reads_as_zero_bytes) {
  EXPECT_EQ(read(a.records[3], 4), 0);
  EXPECT_TRUE(zero_from(0, 4));
}

TEST_F(vdd_readent_test, refuses_arguments_silently) {
  EXPECT_EQ(read(a.records[0], 5000), 5000) << "a capacity equal to the size is enough";
  EXPECT_EQ(read(a.records[0], 4999), -501);
  std::uint8_t b[1];
  EXPECT_EQ(vdd_readent(nullptr, a.records[0], b, 1), -501);
  // The empty entry fits any capacity, so the null buffer is the only ground for refusal.
  EXPECT_EQ(vdd_readent(a.file.get(), a.records[3], nullptr, 1), -501);
  // The buffer really holds one byte, so the refusal has to come before anything is cleared or
  // read.
  EXPECT_EQ(vdd_readent(a.file.get(), a.records[3], b, (1u << 30) + 1), -501);
}

TEST_F(vdd_readent_test, accepts_a_capacity_of_one_gib) {
  const std::uint32_t gib = 1u << 30;
  // This form of new leaves the gigabyte uninitialised, so the last byte is set by hand below;
  // finding it 0 afterwards shows that the clearing reached the very end.
  std::unique_ptr<std::uint8_t[]> big(new std::uint8_t[gib]);
  big[gib - 1] = stale;
  EXPECT_EQ(vdd_readent(a.file.get(), a.records[2], big.get(), gib), 6);
  EXPECT_EQ(big[gib - 1], 0);
}

TEST_F(vdd_readent_test, an_entry_past_the_end_gives_what_is_there) {
  vdd_entry e = a.records[0];
  e.size = 100000;  // reaches past the end of the archive
  // What the archive holds from the start of this entry to its end. That includes the entries
  // stored after it, which is why only the first 5000 bytes are compared with plain.
  const std::size_t there = a.archive.size() - e.sector * 2048u;
  EXPECT_EQ(read(e, 100000), static_cast<std::int32_t>(there));
  EXPECT_EQ(head(5000), plain);
  EXPECT_TRUE(zero_from(there, 100000));
}

TEST_F(vdd_readent_test, locates_data_by_the_low_21_bits_of_the_sector) {
  vdd_entry e = a.records[0];
  e.sector |= 0xFFE00000u;  // the top 11 bits play no part
  EXPECT_EQ(read(e, 5000), 5000);
  EXPECT_EQ(head(5000), plain);

  // Bit 20 is among the low 21 and does count: 0x100000 sectors of 2048 bytes are 2^31 bytes, one
  // more than a signed 32-bit offset can hold.
  e.sector = a.records[0].sector | 0x100000u;  // 2 GiB and beyond cannot be reached
  EXPECT_EQ(read(e, 5000), -1);
  // This failure, unlike a short read, leaves the buffer uncleared.
  EXPECT_EQ(buf[0], stale) << "nothing was read";
}

// The reader keeps the last entry's form to guess where the next one is best read: every
// entry reads the same after every other, a larger compressed one after a smaller, plain
// and short data after compressed, a damaged one between good ones.
TEST_F(vdd_readent_test, an_entry_reads_the_same_whatever_was_read_before) {
  const bytes large = numbered(20000, 3);
  bytes cut = cnx_encode(unpacked);
  cut.resize(cut.size() - 1);  // no final 0
  a = open_archive(vdd_build({
      {"PLAIN.DAT", plain},
      {"PACKED.DAT", cnx_encode(unpacked, {.skips = true})},
      {"LARGE.DAT", cnx_encode(large)},
      {"CNQ.DAT", cn_other},
      {"EMPTY.DAT", {}},
      {"CUT.DAT", cut},
  }));
  // Indexed like the records above. Entry 4 is empty and entry 5 is damaged, so neither has
  // contents to point to; the loop deals with 5 before it looks here.
  const bytes* const want[] = {&plain, &unpacked, &large, &cn_other, nullptr, nullptr};
  // Above the largest unpacked size, 20000, so no entry fails for lack of room.
  const std::uint32_t capacity = 24000;
  // Goes through all 36 ordered pairs, an entry after itself included.
  for (std::uint32_t before = 0; before < 6; ++before) {
    for (std::uint32_t now = 0; now < 6; ++now) {
      SCOPED_TRACE(testing::Message() << "entry " << now << " after entry " << before);
      std::string printed;
      read(a.records[before], capacity, &printed);
      // Overwrites what the first read printed, so only the second read's output is judged.
      const std::int32_t r = read(a.records[now], capacity, &printed);
      if (now == 5) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(printed, utf8_to_cp932("Error!  データ領域を超えました。in dec_cnxlz\n"));
        continue;
      }
      // The conditional yields a temporary copy, which binding to the reference keeps alive until
      // the end of the loop body.
      const bytes& w = want[now] != nullptr ? *want[now] : bytes{};
      ASSERT_EQ(r, static_cast<std::int32_t>(w.size()));
      EXPECT_EQ(head(w.size()), w);
      EXPECT_TRUE(zero_from(w.size(), capacity));
      EXPECT_EQ(printed, "");
    }
  }
}

TEST_F(vdd_readent_test, reports_a_damaged_cnx_entry_once) {
  bytes box = cnx_encode(unpacked);
  box.resize(box.size() - 1);  // no final 0
  bytes too_big = cnx_encode(unpacked);
  a = open_archive(vdd_build({{"CUT.DAT", box}, {"BIG.DAT", too_big}}));
  std::string printed;
  EXPECT_EQ(read(a.records[0], 12000, &printed), -1);
  // The whole output is compared, so a message printed twice would fail here.
  EXPECT_EQ(printed, utf8_to_cp932("Error!  データ領域を超えました。in dec_cnxlz\n"));
  // One byte less than the 9000 it unpacks to. The stored size fits, so the call is not refused
  // with -501; the decompressor runs out of room and reports it.
  EXPECT_EQ(read(a.records[1], 8999, &printed), -1);
  EXPECT_EQ(printed, utf8_to_cp932("Error!  データ領域を超えました。in dec_cnxdat\n"));
}

TEST_F(vdd_readent_test, a_read_error_is_reported_and_tells_what_the_entry_would_have_given) {
  const std::string failed =
      utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in vdd_readent\n");
  struct unread_case {
    const char* what;
    std::uint32_t record;
    std::uint32_t bad;  // offset of the bad byte in the entry
    std::uint32_t size;
  };
  const std::uint32_t last = a.records[1].size - 1;
  // Keeps the last byte well clear of offset 12, which the header case spoils, so that the two
  // cases test different things.
  ASSERT_GT(last, 16u);
  const unread_case cases[] = {
      {"plain entry", 0, 4000, 5000},
      // Whether it is compressed cannot be told then.
      {"plain entry, its first byte", 0, 0, vdd_size_unknown},
      {"compressed entry, its last byte: the header's size", 1, last, 9000},
      {"compressed entry whose header is bad", 1, 12, vdd_size_unknown},
  };
  for (const unread_case& c : cases) {
    SCOPED_TRACE(c.what);
    const vdd_entry e = a.records[c.record];
    // The bad offset counts from the start of the archive, so the entry's own start is added.
    // Widening the sector first makes the multiplication 64 bits wide.
    a.file = failing_source(memory_source(a.archive), std::uint64_t{e.sector} * 2048 + c.bad);
    // Cleared in each round; otherwise the flag left by one case would satisfy the check in the
    // next.
    vdd_dir.read_failed = false;
    buf.assign(12001, stale);
    vdd_unread unread;
    std::int32_t r = 0;
    EXPECT_EQ(capture_stdout([&] { r = vdd_readent(a.file.get(), e, buf.data(), 12000, &unread); }),
              failed);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(unread.failed);
    EXPECT_EQ(unread.size, c.size);
    EXPECT_TRUE(vdd_dir.read_failed);
  }
  // The source is still the one from the last case, with its bad byte inside the compressed entry,
  // so records 2 and 3 can be read through it.
  vdd_dir.read_failed = false;
  vdd_unread unread;
  EXPECT_EQ(read(a.records[3], 4), 0) << "another entry of the same source reads";
  EXPECT_EQ(vdd_readent(a.file.get(), a.records[2], buf.data(), 16, &unread), 6);
  EXPECT_FALSE(unread.failed);
  EXPECT_FALSE(vdd_dir.read_failed);
}

class vdd_readseq_test : public testing::Test {
 protected:
  void put(const bytes& archive) { disc.files["FIL_SEQ.VDD"] = archive; }
  std::int32_t lookup(const char* name, std::uint32_t capacity, std::string* printed) {
    // Exactly capacity bytes, without the guard byte the other fixture adds.
    buf.assign(capacity, stale);
    std::int32_t r = 0;
    *printed = capture_stdout([&] { r = vdd_readseq(s, name, buf.data(), capacity); });
    return r;
  }
  memory_disc disc;
  // Built from disc, so it has to be declared after it.
  drive s = letter_drive('S', memory_drive(disc));
  bytes buf;
};

// The start of the message; tests append the entry's name or the archive's path, and a newline.
const std::string not_found = utf8_to_cp932("Error!  ファイルが見つかりません。> ");

TEST_F(vdd_readseq_test, finds_the_first_record_of_exactly_that_name) {
  // Three near misses come before the wanted record: another case, a longer name and a shorter
  // one. A duplicate follows it, and its four bytes would show up as a result of 4 instead of 700.
  std::vector<vdd_item> items = {
      {"staff.seq", {1}},          {"STAFF.SEQ2", {2}},
      {"STAFF.SE", {3}},           {"STAFF.SEQ", cnx_encode(numbered(700, 4))},
      {"STAFF.SEQ", {5, 5, 5, 5}},
  };
  // More records than FIL_GRP.VDD may hold: this directory has no such limit.
  for (int i = 0; i < 500; ++i) items.push_back({"PAD" + std::to_string(i), {6}});
  items.push_back({"LAST.SEQ", {7, 8}});
  put(vdd_build(items));

  std::string printed;
  EXPECT_EQ(lookup("STAFF.SEQ", 1000, &printed), 700);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(bytes(buf.begin(), buf.begin() + 700), numbered(700, 4));
  EXPECT_EQ(buf[999], 0);
  EXPECT_EQ(lookup("LAST.SEQ", 2, &printed), 2);
  EXPECT_EQ(buf, bytes({7, 8}));
  // Unlike file names on a drive, entry names are matched with their case.
  EXPECT_EQ(lookup("Staff.seq", 1000, &printed), -1);
  EXPECT_EQ(printed, not_found + "Staff.seq\n");
}

TEST_F(vdd_readseq_test, failures) {
  std::string printed;
  EXPECT_EQ(lookup("STAFF.SEQ", 16, &printed), -1);
  // The message names the archive's path here, not the entry that was asked for.
  EXPECT_EQ(printed, not_found + "S:\\FIL_SEQ.VDD\n") << "the archive is missing";

  put(vdd_build({{"BIG.SEQ", numbered(100, 0)}}));
  EXPECT_EQ(lookup("BIG.SEQ", 99, &printed), -1);
  EXPECT_EQ(printed, "") << "an entry above the capacity is refused silently";

  EXPECT_EQ(vdd_readseq(s, nullptr, buf.data(), 16), -501);
  EXPECT_EQ(vdd_readseq(s, "BIG.SEQ", nullptr, 16), -501);
}

TEST_F(vdd_readseq_test, a_short_directory_is_searched_as_far_as_it_is_whole) {
  const bytes full = vdd_build({{"ONE.SEQ", {1}}, {"TWO.SEQ", {2}}});
  struct short_case {
    const char* what;
    std::size_t keep;
    // Expected result for ONE.SEQ: -1 when its record is incomplete, 0 when the record is found
    // but its data is gone.
    std::int32_t one;
  };
  // The count still says two records in the longer cuts. Keeping 4 + 24 + 23 = 51 bytes leaves the
  // second record one byte short, and it must not be matched.
  const short_case cases[] = {
      {"no count", 3, -1},
      {"count only", 4, -1},
      {"first record whole, second cut", 4 + 24 + 23, 0},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.what);
    put(bytes(full.begin(), full.begin() + c.keep));
    std::string printed;
    // The data lies past the cut: a found record reads zero bytes.
    EXPECT_EQ(lookup("ONE.SEQ", 4, &printed), c.one);
    EXPECT_EQ(printed, c.one < 0 ? not_found + "ONE.SEQ\n" : "");
    EXPECT_EQ(lookup("TWO.SEQ", 4, &printed), -1);
    EXPECT_EQ(printed, not_found + "TWO.SEQ\n");
  }
}

}  // namespace
