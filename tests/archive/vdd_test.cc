/*
 * Checks decoding one 24-byte directory record and loading the directory of FIL_GRP.VDD into the
 * global vdd_dir. Tests put an archive on a disc in memory, call vdd_loaddir and compare its
 * result, its output and the state it leaves in vdd_dir. That state outlives a test, so the
 * fixture closes the directory at teardown.
 */
#include "archive/vdd.h"

#include <cstdio>
#include <cstring>

#include "harness.h"
#include "memory_disc.h"
#include "vdd_builder.h"

namespace {

TEST(vdd_decode, fields_are_little_endian_after_the_name) {
  std::array<std::uint8_t, 24> rec{};
  // Sixteen letters fill the name field and leave no terminator, so the name is compared by length
  // below.
  std::memcpy(rec.data(), "ABCDEFGHIJKLMNOP", 16);
  // All bytes differ, so a wrong order shows: 01 02 03 84 must give 0x84030201. The top bits are
  // set to catch sign extension.
  const std::uint8_t tail[8] = {0x01, 0x02, 0x03, 0x84, 0xF1, 0xE2, 0xD3, 0xC4};
  std::memcpy(rec.data() + 16, tail, 8);
  const vdd_entry e = vdd_decode(rec);
  EXPECT_EQ(std::string(e.name, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(e.sector, 0x84030201u);
  EXPECT_EQ(e.size, 0xC4D3E2F1u);
}

// Loads archives from a disc in memory on drive T.
class vdd_loaddir_test : public testing::Test {
 protected:
  void TearDown() override { vdd_closedir(); }
  void put(const bytes& archive) { disc.files["FIL_GRP.VDD"] = archive; }
  memory_disc disc;
  drive t = letter_drive('T', memory_drive(disc));
};

std::string entry_name(std::uint32_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "E%u.DAT", static_cast<unsigned>(i));
  return name;
}

// Sizes run 0, 1, 2, 0 and so on, so every third entry is empty; the bytes carry the entry's
// number.
std::vector<vdd_item> items(std::uint32_t n) {
  std::vector<vdd_item> v;
  for (std::uint32_t i = 0; i < n; ++i) {
    v.push_back({entry_name(i), bytes(i % 3, static_cast<std::uint8_t>(i))});
  }
  return v;
}

TEST_F(vdd_loaddir_test, loads_every_record_in_file_order) {
  // The largest count that loads; refusals() has 417 as the first one too many.
  const std::uint32_t n = 416;
  put(vdd_build(items(n)));
  std::int32_t r = -9;
  EXPECT_EQ(capture_stdout([&] { r = vdd_loaddir(t); }), "");
  ASSERT_EQ(r, 0);
  EXPECT_EQ(vdd_dir.count, n);
  EXPECT_NE(vdd_dir.file, nullptr);
  // The builder puts the data from sector 5 on (4 + 416 * 24 bytes of directory), one
  // sector per entry that has data.
  std::uint32_t sector = 5;
  for (std::uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(vdd_dir.entries[i].name, entry_name(i).c_str());
    EXPECT_EQ(vdd_dir.entries[i].size, i % 3);
    // An empty entry shares its sector with the next one: entries 0 and 1 are both at 5, entry 2
    // is at 6, entries 3 and 4 are at 7.
    EXPECT_EQ(vdd_dir.entries[i].sector, sector);
    if (i % 3 != 0) ++sector;
  }
}

TEST_F(vdd_loaddir_test, a_name_of_sixteen_bytes_loads_as_it_is) {
  put(vdd_build({{"ABCDEFGHIJKLMNOP", bytes{1}}}));
  ASSERT_EQ(vdd_loaddir(t), 0);
  EXPECT_EQ(std::string(vdd_dir.entries[0].name, 16), "ABCDEFGHIJKLMNOP");
}

struct refusal {
  const char* what;
  bytes archive;
};

std::vector<refusal> refusals() {
  const bytes two = vdd_build(items(2));
  // Complete and well formed, so the count alone is the reason to refuse it.
  bytes count_417 = vdd_build(items(417));
  bytes count_0 = two;
  vdd_set_count(count_0, 0);
  bytes top_bit = two;
  // Negative when taken as a signed number, so it would slip past a mere upper limit; its low bits
  // give a harmless looking 1.
  vdd_set_count(top_bit, 0x80000001u);
  bytes all_ones = two;
  vdd_set_count(all_ones, 0xFFFFFFFFu);
  return {
      {"count 417", count_417},
      {"count 0", count_0},
      {"count with its top bit set", top_bit},
      {"count 0xFFFFFFFF", all_ones},
      {"empty file", bytes{}},
      {"three bytes", bytes{1, 0, 0}},
      {"last record one byte short", bytes(two.begin(), two.begin() + 4 + 2 * 24 - 1)},
  };
}

TEST_F(vdd_loaddir_test, refuses_a_bad_directory_and_closes_the_file) {
  const std::string want = utf8_to_cp932("Error!  このファイルは非対応です。> T:\\FIL_GRP.VDD\n");
  for (const refusal& c : refusals()) {
    SCOPED_TRACE(c.what);
    put(c.archive);
    std::int32_t r = 0;
    EXPECT_EQ(capture_stdout([&] { r = vdd_loaddir(t); }), want);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(vdd_dir.file, nullptr);
    EXPECT_EQ(vdd_dir.count, 0u);
    // Checked in every round, so a file left open is traced to the case that caused it.
    EXPECT_EQ(disc.open, 0) << "the archive was left open";
  }
}

TEST_F(vdd_loaddir_test, a_missing_archive_is_not_found_under_its_path) {
  std::int32_t r = 0;
  EXPECT_EQ(capture_stdout([&] { r = vdd_loaddir(t); }),
            utf8_to_cp932("Error!  ファイルが見つかりません。> T:\\FIL_GRP.VDD\n"));
  EXPECT_EQ(r, -1);
  drive u = drive_open("u:\\");  // no disc behind it
  // The message repeats the drive letter in the case it was given.
  EXPECT_EQ(capture_stdout([&] { r = vdd_loaddir(u); }),
            utf8_to_cp932("Error!  ファイルが見つかりません。> u:\\FIL_GRP.VDD\n"));
  EXPECT_EQ(r, -1);
}

TEST_F(vdd_loaddir_test, a_failed_load_empties_an_earlier_one) {
  put(vdd_build(items(3)));
  ASSERT_EQ(vdd_loaddir(t), 0);
  // Taken off the disc but kept alive: the loaded directory still reads from it.
  const auto taken = disc.files.extract("FIL_GRP.VDD");
  capture_stdout([&] { EXPECT_EQ(vdd_loaddir(t), -1); });
  // The three entries loaded before must not remain visible after the failure.
  EXPECT_EQ(vdd_dir.count, 0u);
  EXPECT_EQ(vdd_dir.file, nullptr);
}

TEST_F(vdd_loaddir_test, a_read_error_is_reported_as_such_never_as_a_bad_directory) {
  const std::string failed =
      utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in vdd_loaddir\n");
  put(vdd_build(items(40)));
  // The count, a record, and the disc itself (an image whose directories do not read).
  for (std::uint64_t bad : {2u, 500u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    // The lambda refers to this round's bad, so the drive must not be used once the round is over;
    // a new one is installed after the loop.
    t.disc = lookup_drive([&](const std::vector<std::string>& parts, source_ptr* out) {
      // This value is a marker and not an offset: the open itself fails.
      if (bad == 0xFFFFFFFFu) return std::int32_t{-601};
      const std::int32_t r = memory_drive(disc)->open(parts, out, nullptr);
      // Offset 2 lies in the count. Offset 500 lies in record 20, since (500 - 4) / 24 is 20 and a
      // remainder, so the count has been read by then.
      if (r == 0) *out = failing_source(std::move(*out), bad);
      return r;
    });
    std::int32_t r = 0;
    EXPECT_EQ(capture_stdout([&] { r = vdd_loaddir(t); }), failed);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(vdd_dir.read_failed);
    EXPECT_EQ(vdd_dir.file, nullptr);
    EXPECT_EQ(vdd_dir.count, 0u);
  }
  t.disc = memory_drive(disc);
  ASSERT_EQ(vdd_loaddir(t), 0);
  EXPECT_FALSE(vdd_dir.read_failed) << "a new load starts afresh";
}

}  // namespace
