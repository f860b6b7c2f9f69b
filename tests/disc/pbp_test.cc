// PBP files as raw disc images: every way of storing blocks, one disc and several, the disc
// chosen among several, damaged blocks that are read errors for their own sectors alone,
// and files refused with their cause.
#include "disc/pbp.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/bytes.h"
#include "disc/iso9660.h"
#include "harness.h"
#include "iso_builder.h"
#include "pbp_builder.h"

namespace {

constexpr std::uint32_t block = 16 * 2352;

// A file in memory that counts the reads of each block's bytes, and fails those that touch
// [fail_from, fail_to).
class test_file final : public byte_source {
 public:
  explicit test_file(bytes data) : data_(std::move(data)) {}

  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    ++reads;
    read_at.push_back(offset);
    if (offset < fail_to && offset + n > fail_from) return -601;
    if (offset >= data_.size()) return 0;
    const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, data_.size() - offset));
    std::memcpy(buf, data_.data() + offset, got);
    return static_cast<std::int32_t>(got);
  }
  std::uint64_t size() const override { return data_.size(); }
  std::string fault() const override { return "game.pbp: Input/output error"; }

  std::uint32_t reads = 0;
  std::vector<std::uint64_t> read_at;
  std::uint64_t fail_from = UINT64_MAX, fail_to = UINT64_MAX;

 private:
  bytes data_;
};

class pbp_test : public testing::Test {
 protected:
  // A disc of 7 blocks, the last one padded: 19 sectors of file system, then the files.
  void SetUp() override {
    iso = iso_build({{"FIL_GRP.VDD", numbered(2048 * 60 + 77, 1)},
                     {"FIL_SEQ.VDD", numbered(2048 * 20 + 5, 2)}});
    raw = raw_image(iso, raw_form::mode2_2352);
    ASSERT_EQ(raw.size() / block, 6u);  // and part of a seventh
    ASSERT_NE(raw.size() % block, 0u);
    other = iso_build({{"NOISE.DAT", numbered(2048 * 40, 3)}});
    other_raw = raw_image(other, raw_form::mode2_2352);
  }

  // The raw image of disc k, or nullptr with the status and cause of opening it.
  static source_ptr image_of(const bytes& file, std::uint32_t k, std::int32_t* status,
                             std::string* cause = nullptr) {
    source_ptr out;
    *status = pbp_disc_image(std::make_shared<test_file>(file), k, &out, cause);
    return out;
  }
  static std::int32_t open(const bytes& file, sectors_ptr* out, std::string* cause = nullptr) {
    source_ptr f = std::make_unique<test_file>(file);
    return pbp_open(f, "FIL_GRP.VDD", out, cause);
  }
  // The whole user data of a disc's sectors, as many as it has.
  static bytes user_data(sector_source& s, std::uint32_t sectors) {
    bytes out(std::size_t{sectors} * 2048, 0xA5);
    const std::int32_t r = s.read(0, sectors, out.data());
    EXPECT_EQ(r, static_cast<std::int32_t>(out.size()));
    return out;
  }

  bytes iso, raw, other, other_raw;
};

TEST_F(pbp_test, every_way_of_storing_blocks_gives_the_raw_image_padded_to_whole_blocks) {
  bytes padded = raw;
  padded.resize((raw.size() / block + 1) * block, 0);
  const struct {
    const char* what;
    pbp_layout how;
  } cases[] = {
      {"deflated", {}},
      {"stored", {.blocks = pbp_blocks::stored}},
      {"mixed", {.blocks = pbp_blocks::mixed}},
      {"one disc in a table of titles", {.titles = true}},
      {"no PARAM.SFO", {.sfo = false}},
      // The index fills all the room before the data: it has no entry that ends it.
      {"data right after an index of 7 entries", {.data_at = 0x4000 + 7 * 32}},
  };
  // Reads inside a block, across blocks, into the padding and past the end.
  const std::pair<std::uint64_t, std::uint32_t> reads[] = {
      {0, 2352},          {100, 10},       {block - 5, 10},       {block * 2 - 1, block + 2},
      {0, 7 * block},     {6 * block, 10}, {7 * block - 3, 1000}, {7 * block, 10},
      {UINT64_MAX - 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pbp_file f = pbp_build({raw}, c.how);
    std::int32_t r = 0;
    source_ptr image = image_of(f.data, 0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(image->size(), padded.size());
    for (const auto& [at, n] : reads) {
      SCOPED_TRACE(testing::Message() << n << " bytes at " << at);
      bytes got(n, 0xA5);
      const std::uint64_t want =
          at >= padded.size() ? 0 : std::min<std::uint64_t>(n, padded.size() - at);
      ASSERT_EQ(image->read(at, got.data(), n), static_cast<std::int32_t>(want));
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want),
                             padded.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    // And as the disc's checked sectors.
    sectors_ptr disc;
    ASSERT_EQ(open(f.data, &disc), 0);
    EXPECT_TRUE(user_data(*disc, static_cast<std::uint32_t>(iso.size() / 2048)) == iso);
  }
}

// The sectors hold the disc's own addresses from 00:02:00 on, as a .bin read whole does: a
// block moved to another place in the index is found out by its sectors' addresses.
TEST_F(pbp_test, a_block_in_the_wrong_place_is_found_out_by_its_addresses) {
  pbp_file f = pbp_build({raw}, {.blocks = pbp_blocks::stored});
  // Block 2's entry points at block 3's bytes.
  put_le32(f.data.data() + pbp_entry_at(f, 0, 2), 3 * block);
  sectors_ptr disc;
  ASSERT_EQ(open(f.data, &disc), 0);
  bytes out(2048 * 16);
  EXPECT_EQ(disc->read(16, 16, out.data()), 16 * 2048);
  EXPECT_EQ(disc->read(32, 1, out.data()), -601);
  EXPECT_NE(disc->fault().find("sector 32"), std::string::npos) << disc->fault();
  EXPECT_EQ(disc->read(48, 16, out.data()), 16 * 2048);
}

TEST_F(pbp_test, the_disc_that_holds_the_archives_is_read) {
  const auto expect_disc = [&](const pbp_file& f, const bytes& want) {
    sectors_ptr disc;
    ASSERT_EQ(open(f.data, &disc), 0);
    EXPECT_TRUE(user_data(*disc, static_cast<std::uint32_t>(want.size() / 2048)) == want);
  };
  {
    SCOPED_TRACE("the game's disc second");
    const pbp_file f = pbp_build({other_raw, raw});
    ASSERT_EQ(f.disc_at.size(), 2u);
    EXPECT_EQ(f.disc_at[0] - f.psar_at, 0x8000u);
    std::uint32_t count = 0;
    test_file file(f.data);
    EXPECT_EQ(pbp_disc_count(file, &count, nullptr), 0);
    EXPECT_EQ(count, 2u);
    expect_disc(f, iso);
  }
  {
    SCOPED_TRACE("the game's disc first");
    expect_disc(pbp_build({raw, other_raw}), iso);
  }
  {
    SCOPED_TRACE("no disc holds them: the first");
    expect_disc(pbp_build({other_raw, other_raw}), other);
  }
  {
    SCOPED_TRACE("the first is encrypted");
    pbp_file f = pbp_build({other_raw, raw});
    std::memcpy(f.data.data() + f.disc_at[0] + 0x400, "\0PGD", 4);
    expect_disc(f, iso);
  }
  {
    // The root directory (sector 18) of the second disc damaged beyond mending: that disc
    // may hold them, the first does not.
    SCOPED_TRACE("the root of the second cannot be read");
    bytes damaged = raw;
    for (std::size_t i = 18 * 2352 + 100; i < 18 * 2352 + 400; ++i) damaged[i] ^= 0x5A;
    const pbp_file f = pbp_build({other_raw, damaged});
    sectors_ptr disc;
    ASSERT_EQ(open(f.data, &disc), 0);
    bytes out(2048);
    EXPECT_EQ(disc->read(19, 1, out.data()), 2048);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), iso.begin() + 19 * 2048)) << "the second";
    EXPECT_EQ(disc->read(18, 1, out.data()), -601);
  }
}

// A damaged block is a read error for the reads that touch it, which says which block and
// sectors it is; the others read as they are.
TEST_F(pbp_test, a_damaged_block_is_a_read_error_for_its_own_sectors) {
  const auto built = [&](const pbp_layout& how) { return pbp_build({raw}, how).data; };
  const pbp_file plain = pbp_build({raw});
  const std::uint64_t entry3 = pbp_entry_at(plain, 0, 3);
  bytes past_the_end = plain.data;
  put_le32(past_the_end.data() + entry3, 0x7FFFFF00);
  // The file cut inside block 3's bytes.
  const std::uint64_t block3 = plain.disc_at[0] + 0x100000 + get_le32(plain.data.data() + entry3);
  const bytes cut(plain.data.begin(), plain.data.begin() + static_cast<std::ptrdiff_t>(block3 + 9));
  const struct {
    const char* what;
    bytes file;
    const char* fault;
  } cases[] = {
      {"does not inflate", built({.broken_block = 3}),
       "PBP block 3 (sectors 48 to 63) is damaged: it does not inflate"},
      {"inflates short", built({.short_block = 3}),
       "PBP block 3 (sectors 48 to 63) is damaged: it inflates to 35280 bytes, not 37632"},
      {"lies past the end", past_the_end,
       "PBP block 3 (sectors 48 to 63) lies past the end of the file: cut short?"},
      {"cut inside it", cut,
       "PBP block 3 (sectors 48 to 63) lies past the end of the file: cut short?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t r = 0;
    source_ptr image = image_of(c.file, 0, &r);
    ASSERT_EQ(r, 0);
    bytes out(3 * block);
    EXPECT_EQ(image->read(2 * block, out.data(), 3 * block), -601);
    EXPECT_EQ(image->fault(), c.fault);
    EXPECT_EQ(image->read(3 * block + 100, out.data(), 1), -601) << "again, not from a cache";
    EXPECT_EQ(image->read(0, out.data(), 3 * block), static_cast<std::int32_t>(3 * block));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), raw.begin()));
    EXPECT_EQ(image->fault(), "");
    // The blocks after it: those the file still holds.
    if (c.file.size() > block3 + block) {
      EXPECT_EQ(image->read(4 * block, out.data(), block), static_cast<std::int32_t>(block));
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + block, raw.begin() + 4 * block));
    }
  }
  // The file's own read error is the file's.
  auto file = std::make_shared<test_file>(plain.data);
  source_ptr image;
  ASSERT_EQ(pbp_disc_image(file, 0, &image, nullptr), 0);
  file->fail_from = block3;
  file->fail_to = block3 + 1;
  bytes out(block);
  EXPECT_EQ(image->read(3 * block, out.data(), block), -601);
  EXPECT_EQ(image->fault(), "game.pbp: Input/output error");
}

// A length longer than the block's deflate stream takes bytes that are not the block's, which
// inflating leaves unused: the block is whole, as its sectors' checks show.
TEST_F(pbp_test, bytes_after_a_blocks_stream_are_left_unused) {
  pbp_file f = pbp_build({raw});
  std::uint8_t* length = f.data.data() + pbp_entry_at(f, 0, 3) + 4;
  put_le16(length, static_cast<std::uint16_t>(get_le16(length) + 100));
  sectors_ptr disc;
  ASSERT_EQ(open(f.data, &disc), 0);
  EXPECT_TRUE(user_data(*disc, static_cast<std::uint32_t>(iso.size() / 2048)) == iso);
}

// An index entry of length 0 ends the index: the disc ends before that block, and its
// sectors are none of the disc's.
TEST_F(pbp_test, an_entry_of_length_zero_ends_the_disc) {
  pbp_file f = pbp_build({raw});
  put_le16(f.data.data() + pbp_entry_at(f, 0, 4) + 4, 0);
  std::int32_t r = 0;
  source_ptr image = image_of(f.data, 0, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(image->size(), 4u * block);
  bytes out(2 * block);
  EXPECT_EQ(image->read(3 * block, out.data(), 2 * block), static_cast<std::int32_t>(block));
}

// Reads in runs inflate each block once while it is kept, and read the file in one read a
// block: the file is read at each block's offset once for a read of the whole disc run by
// run, as the sector reader makes it.
TEST_F(pbp_test, a_run_of_reads_reads_each_block_of_the_file_once) {
  const pbp_file f = pbp_build({raw});
  auto* counted = new test_file(f.data);  // the disc owns it
  source_ptr file(counted);
  sectors_ptr disc;
  ASSERT_EQ(pbp_open(file, "FIL_GRP.VDD", &disc, nullptr), 0);
  const auto sectors = static_cast<std::uint32_t>(iso.size() / 2048);
  bytes out(std::size_t{sector_run} * 2048);
  for (std::uint32_t lba = 0; lba < sectors; lba += sector_run) {
    const std::uint32_t n = std::min(sector_run, sectors - lba);
    ASSERT_EQ(disc->read(lba, n, out.data()), static_cast<std::int32_t>(n * 2048));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n * 2048, iso.begin() + lba * 2048));
  }
  // Opening the disc read its header, index and first sectors; the run reads the rest.
  std::vector<std::uint64_t> block_reads;
  for (const std::uint64_t at : counted->read_at) {
    if (at >= f.disc_at[0] + 0x100000) block_reads.push_back(at);
  }
  const std::set<std::uint64_t> distinct(block_reads.begin(), block_reads.end());
  EXPECT_EQ(block_reads.size(), distinct.size()) << "a block read twice";
  EXPECT_EQ(distinct.size(), 7u) << "the blocks of the disc's sectors";
}

TEST_F(pbp_test, files_that_cannot_be_read_are_refused_with_their_cause) {
  const pbp_file one = pbp_build({raw});
  const pbp_file two = pbp_build({other_raw, raw});
  const auto edited = [](bytes b, std::uint64_t at, const std::string& with) {
    std::memcpy(b.data() + at, with.data(), with.size());
    return b;
  };
  bytes no_index = one.data;
  put_le16(no_index.data() + pbp_entry_at(one, 0, 0) + 4, 0);
  bytes no_discs = two.data;
  std::memset(no_discs.data() + two.psar_at + 0x200, 0, 8);
  bytes misplaced = two.data;
  put_le32(misplaced.data() + two.psar_at + 0x200, 0x100);
  put_le32(misplaced.data() + two.psar_at + 0x204, 0x7FFFFFF0);
  bytes psar_past_end = one.data;
  put_le32(psar_past_end.data() + 36, 0x7FFFFFFF);
  const bytes cooked_disc = pbp_build({iso}).data;  // 2048-byte sectors are no PBP's
  const struct {
    const char* what;
    bytes file;
    std::int32_t status;
    const char* cause;
  } cases[] = {
      {"encrypted, one disc", pbp_build({raw}, {.pgd = pbp_pgd::disc}).data, -201,
       "a PBP that is encrypted: convert it first"},
      {"encrypted, several discs", pbp_build({raw, raw}, {.pgd = pbp_pgd::psar}).data, -201,
       "a PBP that is encrypted: convert it first"},
      {"encrypted, each disc of several", pbp_build({raw, raw}, {.pgd = pbp_pgd::disc}).data, -201,
       "a PBP that is encrypted: convert it first"},
      {"a header cut short", bytes(one.data.begin(), one.data.begin() + 30), -201,
       "a damaged PBP header"},
      {"DATA.PSAR past the end", psar_past_end, -201, "a PBP that holds no PlayStation disc"},
      {"a handheld's own program", edited(one.data, one.psar_at, "NPUMDIMG"), -201,
       "a PBP that holds no PlayStation disc"},
      {"a table of no discs", no_discs, -201, "a PBP that holds no PlayStation disc"},
      {"a disc not where the table says", misplaced, -201,
       "a damaged PBP: a disc is not where its table says"},
      {"an empty index", no_index, -201, "a PBP whose disc holds no blocks: damaged or cut short?"},
      {"cut before the index",
       bytes(one.data.begin(),
             one.data.begin() + static_cast<std::ptrdiff_t>(one.psar_at + 0x3000)),
       -201, "a PBP whose disc holds no blocks: damaged or cut short?"},
      {"a disc of cooked sectors", cooked_disc, -201,
       "a PBP whose disc holds no ISO 9660 file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sectors_ptr disc;
    std::string cause;
    EXPECT_EQ(open(c.file, &disc, &cause), c.status);
    EXPECT_EQ(disc, nullptr);
    EXPECT_EQ(cause, c.cause);
  }
  // A read error while the file opens is the file's.
  source_ptr failing = std::make_unique<test_file>(one.data);
  static_cast<test_file&>(*failing).fail_from = one.disc_at[0] + 0x4010;
  static_cast<test_file&>(*failing).fail_to = one.disc_at[0] + 0x4011;
  sectors_ptr disc;
  std::string cause;
  EXPECT_EQ(pbp_open(failing, "FIL_GRP.VDD", &disc, &cause), -601);
  EXPECT_EQ(cause, "game.pbp: Input/output error");
}

TEST_F(pbp_test, a_file_that_is_no_pbp_is_left_as_it_is) {
  for (const bytes& b : {raw, bytes{0, 'P', 'B'}, bytes{}}) {
    source_ptr f = std::make_unique<test_file>(b);
    const byte_source* was = f.get();
    sectors_ptr disc;
    EXPECT_EQ(pbp_open(f, "FIL_GRP.VDD", &disc, nullptr), 1);
    EXPECT_EQ(f.get(), was);
    EXPECT_EQ(disc, nullptr);
  }
}

// Where +0xBFC cannot say where the blocks begin (it would put them inside the index), they
// are where every converter puts them; where it can, that is where they are.
TEST_F(pbp_test, the_blocks_begin_where_the_disc_says_or_at_0x100000) {
  pbp_file usual = pbp_build({raw});
  put_le32(usual.data.data() + usual.disc_at[0] + 0xBFC, 0);
  pbp_file small = pbp_build({raw}, {.data_at = 0x8000});
  for (const bytes* f : {&usual.data, &small.data}) {
    sectors_ptr disc;
    ASSERT_EQ(open(*f, &disc), 0);
    EXPECT_TRUE(user_data(*disc, static_cast<std::uint32_t>(iso.size() / 2048)) == iso);
  }
}

}  // namespace
