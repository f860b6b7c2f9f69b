// The ECM reader: the ECM 1.0 encoder's own file and images of every shape rebuilt byte for
// byte, read in any order; record streams damaged in every way readable up to the damage
// and read errors past it; the closing EDC checked by a reader of the whole image; and the
// sectors of an ECM file read, checked and mended exactly as those of the .bin it holds.
#include "disc/ecm.h"

#include <algorithm>
#include <random>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/errormes.h"
#include "disc/cd_sector.h"
#include "ecm_builder.h"
#include "harness.h"
#include "iso_builder.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;

const fs::path data_dir = fs::path(QF_SOURCE_DIR) / "tests/data";

// An ECM file in memory, kept while the image opened from it is read.
struct opened {
  bytes file;
  source_ptr image;
  std::int32_t status = 0;
  std::string why;
};

opened open_ecm(bytes file) {
  opened o{std::move(file), nullptr, 0, {}};
  o.status = ecm_open(memory_source(o.file), &o.image, &o.why);
  return o;
}

// The whole image in reads of step bytes from its start; empty after a read error.
bytes read_all(byte_source& image, std::uint32_t step) {
  bytes all;
  bytes buf(step);
  for (;;) {
    const std::int32_t n = image.read(all.size(), buf.data(), step);
    if (n < 0) {
      ADD_FAILURE() << "read error at " << all.size() << ": " << image.fault();
      return {};
    }
    if (n == 0) return all;
    all.insert(all.end(), buf.begin(), buf.begin() + n);
  }
}

// Reads of every length at random places, each checked against want.
void expect_random_reads(byte_source& image, const bytes& want, unsigned seed) {
  std::mt19937 random(seed);
  bytes buf;
  for (int i = 0; i < 300; ++i) {
    const std::size_t at = random() % (want.size() + 100);
    const std::size_t n = random() % (i % 10 == 0 ? 40000 : 3000);
    buf.assign(n, 0xA5);
    const std::int32_t got = image.read(at, buf.data(), static_cast<std::uint32_t>(n));
    const std::size_t expect = at >= want.size() ? 0 : std::min(n, want.size() - at);
    ASSERT_EQ(got, static_cast<std::int32_t>(expect)) << n << " bytes at " << at;
    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got,
                           want.begin() + static_cast<std::ptrdiff_t>(std::min(at, want.size()))))
        << n << " bytes at " << at;
  }
}

// Records of at most most items.
ecm_options split(std::uint32_t most) {
  ecm_options o;
  o.most_items = most;
  return o;
}

// A small disc with some pattern in its files.
bytes small_iso() {
  return iso_build({{"FIL_GRP.VDD", numbered(150000, 1)}, {"FIL_SEQ.VDD", numbered(9000, 2)}});
}

// A 2352-byte Mode 2 sector of logical sector lba with the subheader given: the user data
// numbered, EDC and parity of Form 1 or, where the submode says Form 2, the Form 2 EDC at
// its end (or zero, as some writers leave it).
bytes mode2_sector(std::uint32_t lba, std::uint8_t submode, bool form2_edc = true) {
  bytes s(2352, 0);
  const bytes cooked = raw_image(bytes(2048, 0), raw_form::mode2_2352);
  std::copy(cooked.begin(), cooked.begin() + 16, s.begin());
  const unsigned a = lba + 150;
  const auto bcd = [](unsigned v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); };
  s[12] = bcd(a / 4500);
  s[13] = bcd(a / 75 % 60);
  s[14] = bcd(a % 75);
  s[18] = s[22] = submode;
  const bytes user = numbered(2328, lba);
  if (submode & 0x20) {
    std::copy(user.begin(), user.begin() + 2324, s.begin() + 24);
    if (form2_edc) put_le32(s.data() + 2348, crc32_cd_rom_edc(s.data() + 16, 2332));
    return s;
  }
  std::copy(user.begin(), user.begin() + 2048, s.begin() + 24);
  raw_sector_finish(s.data());
  return s;
}

TEST(ecm_test, the_ecm_encoders_file_rebuilds_its_image_and_is_what_the_fixture_writes) {
  const bytes file = read_file(data_dir / "ecm/game.bin.ecm");
  ASSERT_EQ(file.size(), 2711713u);
  const opened ecm = open_ecm(file);
  ASSERT_TRUE(ecm.image);
  byte_source& image = *ecm.image;
  EXPECT_EQ(image.size(), 1310u * 2352);
  const bytes raw = read_all(image, 100000);
  // The image the encoder was given, as its notes say.
  EXPECT_EQ(sha256_hex(raw), "e4deccc3d065a67bdedab9a010b981b5b03a2ce5f1d4d5d569a349ba866c5dd7");
  expect_random_reads(image, raw, 1);
  // Each sector a 16-byte literal record and a type 2 record of one item, as the notes say;
  // so the fixture's encoder chooses as the real one does, byte for byte.
  std::vector<ecm_record_at> records;
  EXPECT_TRUE(ecm_encode(raw, {}, &records) == file);
  ASSERT_EQ(records.size(), 2u * 1310);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].type, i % 2 == 0 ? 0 : 2) << i;
    EXPECT_EQ(records[i].count, i % 2 == 0 ? 16u : 1u) << i;
  }
}

// Sectors written outside the project, which the ECM 1.0 encoder kept whole as type 1 or 2.
TEST(ecm_test, whole_sectors_written_elsewhere_become_type_1_and_2_items) {
  for (const auto& [name, type] :
       {std::pair{"mode1.bin", std::uint8_t{1}}, std::pair{"mode2-form1.bin", std::uint8_t{2}}}) {
    SCOPED_TRACE(name);
    const bytes raw = read_file(data_dir / "raw-sectors" / name);
    ASSERT_EQ(raw.size(), 100u * 2352);
    std::vector<ecm_record_at> records;
    const bytes file = ecm_encode(raw, {}, &records);
    std::uint32_t items = 0;
    for (const ecm_record_at& r : records) {
      if (r.type == type) items += r.count;
      // In Mode 2 only the sync and header of each sector are literal.
      if (r.type == 0) {
        EXPECT_EQ(r.count, 16u);
      }
    }
    EXPECT_EQ(items, 100u);
    const opened ecm = open_ecm(file);
    ASSERT_TRUE(ecm.image);
    EXPECT_TRUE(read_all(*ecm.image, 65536) == raw);
  }
}

TEST(ecm_test, counts_are_written_seven_bits_a_byte_after_five) {
  EXPECT_EQ(ecm_header(1, 1), bytes({0x01}));
  EXPECT_EQ(ecm_header(0, 32), bytes({0x7C}));
  EXPECT_EQ(ecm_header(2, 33), bytes({0x82, 0x01}));
  EXPECT_EQ(ecm_header(0, 4096), bytes({0xFC, 0x7F}));
  EXPECT_EQ(ecm_header(3, 4097), bytes({0x83, 0x80, 0x01}));
  // The end marker, as the format's notes give its bytes.
  EXPECT_EQ(ecm_header(0, std::uint64_t{1} << 32), bytes({0xFC, 0xFF, 0xFF, 0xFF, 0x3F}));
}

TEST(ecm_test, every_kind_of_image_rebuilds_byte_for_byte) {
  const bytes iso = small_iso();
  // Sectors of every kind one after another, as a disc with XA streams and damage has them.
  bytes mixed;
  std::mt19937 random(5);
  const auto add = [&](const bytes& b) { mixed.insert(mixed.end(), b.begin(), b.end()); };
  for (std::uint32_t lba = 0; lba < 24; ++lba) {
    switch (lba % 6) {
      case 0:
        add(mode2_sector(lba, 0x08));  // Form 1 data: type 2
        break;
      case 1:
        add(mode2_sector(lba, 0x64));  // Form 2 with its EDC: type 3
        break;
      case 2:
        add(mode2_sector(lba, 0x64, false));  // Form 2 without: literal
        break;
      case 3: {
        bytes damaged = mode2_sector(lba, 0x08);
        damaged[900] ^= 1;  // literal, mended when it is read
        add(damaged);
        break;
      }
      case 4: {
        bytes audio(2352);
        for (auto& b : audio) b = static_cast<std::uint8_t>(random());
        add(audio);
        break;
      }
      default:
        add(bytes(2352, 0));  // silence: 2336 zeros are a whole type 2 item
        break;
    }
  }
  add(bytes(1000, 0x77));  // a sector cut short
  std::vector<ecm_record_at> records;
  ecm_encode(mixed, {}, &records);
  std::uint32_t of_type[4] = {};
  for (const ecm_record_at& r : records) of_type[r.type] += r.type == 0 ? 0 : r.count;
  EXPECT_EQ(of_type[1], 0u);
  EXPECT_EQ(of_type[2], 4u + 4);  // the Form 1 sectors and the silence
  EXPECT_EQ(of_type[3], 4u);

  const std::vector<std::pair<const char*, bytes>> images = {
      {"cooked", iso},
      {"Mode 1", raw_image(iso, raw_form::mode1_2352)},
      {"Mode 2", raw_image(iso, raw_form::mode2_2352)},
      {"2336", raw_image(iso, raw_form::mode2_2336)},
      {"2448", raw_image(iso, raw_form::mode1_2448)},
      {"mixed", mixed},
      {"one byte", bytes{42}},
      {"empty", bytes{}},
  };
  for (const auto& [what, raw] : images) {
    // Records of one item each have a mark every few; long records, few marks.
    for (const std::uint32_t most : {0u, 1u, 3u}) {
      SCOPED_TRACE(testing::Message() << what << ", at most " << most << " items a record");
      const opened ecm = open_ecm(ecm_encode(raw, split(most)));
      ASSERT_TRUE(ecm.image);
      EXPECT_EQ(ecm.image->size(), raw.size());
      // In order from the start, which checks the closing EDC too.
      for (const std::uint32_t step : {1u << 20, 2352u * 32, 1000u}) {
        const opened again = open_ecm(ecm_encode(raw, split(most)));
        EXPECT_TRUE(read_all(*again.image, step) == raw) << "steps of " << step;
      }
      if (!raw.empty()) expect_random_reads(*ecm.image, raw, most);
    }
  }
}

// What a damaged file reads as: the image up to the damage, then a read error that says why
// for every byte past it; a file of which nothing can be read is refused.
TEST(ecm_test, a_damaged_record_stream_reads_up_to_the_damage) {
  const bytes raw = raw_image(small_iso(), raw_form::mode1_2352);
  std::vector<ecm_record_at> records;
  const bytes file = ecm_encode(raw, split(4), &records);
  ASSERT_GE(records.size(), 6u);
  const ecm_record_at& third = records[2];
  ASSERT_EQ(third.type, 1);
  ASSERT_EQ(third.count, 4u);
  const std::size_t third_items = third.file + ecm_header(1, 4).size();
  const std::size_t third_image = third.image;

  // The file with the record's type and count replaced by header.
  const auto with_header = [&](std::size_t at, const bytes& header) {
    bytes f(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    f.insert(f.end(), header.begin(), header.end());
    f.insert(f.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 1), file.end());
    return f;
  };
  const auto cut = [&](std::size_t n) {
    return bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
  };
  ecm_options unended = split(4);
  unended.end_marker = false;
  const bytes no_end = ecm_encode(raw, unended);
  // A literal run with a header of two bytes, cut after its first.
  bytes cut_header = {'E', 'C', 'M', 0};
  const bytes run = ecm_header(0, 100);
  cut_header.insert(cut_header.end(), run.begin(), run.end());
  cut_header.insert(cut_header.end(), 100, 0x33);
  cut_header.push_back(ecm_header(0, 100)[0]);

  struct damage_case {
    const char* what;
    bytes file;
    std::size_t readable;         // where the image ends
    const char* says;             // in the fault of a read past it
    std::size_t whole = 0;        // how much of the image is want's (all that is readable, for 0)
    const bytes* want = nullptr;  // the image it was made of (raw, for nullptr)
  };
  const bytes run_image(100, 0x33);
  const damage_case cases[] = {
      {"cut inside an item", cut(third_items + 3 * 2051 + 100), third_image + 3 * 2352,
       "cut short inside a record: its image ends at byte"},
      {"cut right after a record's type and count", cut(third_items), third_image,
       "cut short inside a record"},
      {"cut inside a type and count", cut_header, 100, "cut short inside a record", 0, &run_image},
      {"cut at a record's start", cut(third.file), third_image, "without its end marker"},
      {"no end marker", no_end, raw.size(), "without its end marker"},
      {"a count of 2^31", with_header(third.file, ecm_header(1, std::uint64_t{1} << 31)),
       third_image, "claims 2^31 items or more"},
      {"a count past 32 bits", with_header(third.file, {0xFD, 0xFF, 0xFF, 0xFF, 0x40}), third_image,
       "claims 2^31 items or more"},
      {"an end marker of type 1", with_header(third.file, {0xFD, 0xFF, 0xFF, 0xFF, 0x3F}),
       third_image, "claims 2^31 items or more"},
      {"more than a CD holds", with_header(third.file, ecm_header(1, 0x7FFFFFFF)), third_image,
       "claim more than a CD holds"},
      // The items run on through the records after them and past the file's end: every whole
      // item the file holds is read (as whatever it holds), the rest is cut.
      {"a count past the file's end", with_header(third.file, {0x81, 0x7F}),
       third_image + (file.size() - third_items) / 2051 * 2352, "cut short inside a record",
       third_image},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    const opened ecm = open_ecm(c.file);
    ASSERT_EQ(ecm.status, 0);
    ASSERT_TRUE(ecm.image);
    byte_source* image = ecm.image.get();
    EXPECT_EQ(image->size(), c.readable);
    bytes buf(c.readable + 10);
    ASSERT_EQ(image->read(0, buf.data(), static_cast<std::uint32_t>(c.readable)),
              static_cast<std::int32_t>(c.readable));
    const std::size_t whole = c.whole == 0 ? c.readable : c.whole;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(whole),
                           (c.want == nullptr ? raw : *c.want).begin()));
    for (const std::uint64_t at : {std::uint64_t{c.readable} - 1, std::uint64_t{c.readable},
                                   std::uint64_t{c.readable} + 5000, std::uint64_t{1} << 40}) {
      SCOPED_TRACE(at);
      EXPECT_EQ(image->read(at, buf.data(), 2), -601);
      EXPECT_NE(image->fault().find(c.says), std::string::npos) << image->fault();
    }
  }

  // Nothing readable: refused, with why.
  const std::pair<const char*, bytes> refused[] = {
      {"the magic alone", {'E', 'C', 'M', 0}},
      {"a damaged first count", {'E', 'C', 'M', 0, 0xFC, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"a first record cut", {'E', 'C', 'M', 0, 0x01, 1, 2, 3}},
  };
  for (const auto& [what, f] : refused) {
    SCOPED_TRACE(what);
    const opened ecm = open_ecm(f);
    EXPECT_FALSE(ecm.image);
    EXPECT_EQ(ecm.status, -201);
    EXPECT_EQ(ecm.why, "a damaged ECM file: nothing of its image can be read");
  }
  // An image of nothing is no damage.
  const opened empty = open_ecm({'E', 'C', 'M', 0, 0xFC, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0});
  ASSERT_TRUE(empty.image);
  std::uint8_t b[4];
  EXPECT_EQ(empty.image->read(0, b, 4), 0);
}

TEST(ecm_test, a_newer_kind_of_ecm_file_is_refused_and_other_files_are_not_ecm) {
  bytes newer = ecm_encode(raw_image(small_iso(), raw_form::mode2_2352));
  newer[3] = 1;
  const opened refused = open_ecm(newer);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.status, -201);
  EXPECT_EQ(refused.why, "an ECM file of a newer, different kind: decode it to a .bin first");
  EXPECT_EQ(ecm_recognise(*memory_source(newer)), 1);
  for (const bytes& other : {small_iso(), bytes{'E', 'C', 'M'}, bytes{'E', 'C', 'M', 2, 0}}) {
    const opened none = open_ecm(other);
    EXPECT_FALSE(none.image);
    EXPECT_EQ(none.status, -201);
    EXPECT_EQ(none.why, "");
    EXPECT_EQ(ecm_recognise(*memory_source(other)), 0);
  }
}

// A file that fails to read while failing is set, as a drive's marginal sector does.
class failing_source final : public byte_source {
 public:
  explicit failing_source(const bytes& data) : data_(memory_source(data)) {}
  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    return failing ? err_read : data_->read(offset, buf, n);
  }
  std::uint64_t size() const override { return data_->size(); }
  std::string fault() const override { return "game.bin.ecm: Input/output error"; }
  bool failing = false;

 private:
  source_ptr data_;
};

TEST(ecm_test, a_read_error_of_the_file_is_one_of_the_image_and_says_why) {
  const bytes raw =
      raw_image(iso_build({{"FIL_GRP.VDD", numbered(600000, 1)}}), raw_form::mode2_2352);
  const bytes file = ecm_encode(raw);
  auto failing_at_open = std::make_unique<failing_source>(file);
  failing_at_open->failing = true;
  source_ptr image;
  std::string why;
  EXPECT_EQ(ecm_open(std::move(failing_at_open), &image, &why), -601);
  EXPECT_EQ(why, "game.bin.ecm: Input/output error");

  auto later = std::make_unique<failing_source>(file);
  failing_source* source = later.get();
  ASSERT_EQ(ecm_open(std::move(later), &image, &why), 0);
  bytes buf(3 * 2352);
  const auto read_at = [&](std::uint64_t at) {
    return image->read(at, buf.data(), static_cast<std::uint32_t>(buf.size()));
  };
  const auto expect_image_at = [&](std::uint64_t at) {
    SCOPED_TRACE(at);
    ASSERT_EQ(read_at(at), static_cast<std::int32_t>(buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), raw.begin() + static_cast<std::ptrdiff_t>(at)));
  };
  // Far apart in the file, the second up to its end.
  const std::uint64_t middle = 40000, end = raw.size() - buf.size();
  ASSERT_GT(file.size(), 300000u);
  expect_image_at(middle);
  expect_image_at(end);
  // A read the file must serve fails, and says why.
  source->failing = true;
  EXPECT_EQ(read_at(middle), -601);
  EXPECT_EQ(image->fault(), "game.bin.ecm: Input/output error");
  // Once the file reads again, so does the image: nothing of the failure is kept.
  source->failing = false;
  expect_image_at(end);
  expect_image_at(middle);
}

// A file that counts what is read of it.
class counting_source final : public byte_source {
 public:
  explicit counting_source(const bytes& data) : data_(memory_source(data)) {}
  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    const std::int32_t got = data_->read(offset, buf, n);
    if (got > 0) read_bytes += static_cast<std::uint32_t>(got);
    return got;
  }
  std::uint64_t size() const override { return data_->size(); }
  std::uint64_t read_bytes = 0;

 private:
  source_ptr data_;
};

// The records are walked once, and only as far as the reads reach: a run that reads the start
// of a disc, as one whose archives come first does, reads little more of the file than that.
TEST(ecm_test, the_records_are_walked_as_far_as_the_reads_reach) {
  const bytes raw =
      raw_image(iso_build({{"FIL_GRP.VDD", numbered(6000000, 1)}}), raw_form::mode2_2352);
  const bytes file = ecm_encode(raw);
  auto counted = std::make_unique<counting_source>(file);
  counting_source* source = counted.get();
  source_ptr image;
  std::string why;
  ASSERT_EQ(ecm_open(std::move(counted), &image, &why), 0);
  bytes buf(2352 * 32);
  for (std::uint64_t at = 16 * 2352; at < 200 * 2352; at += buf.size()) {
    ASSERT_EQ(image->read(at, buf.data(), static_cast<std::uint32_t>(buf.size())),
              static_cast<std::int32_t>(buf.size()));
  }
  ASSERT_GT(file.size(), std::size_t{5} << 20);
  // What the walk and the reads read of those 200 sectors, each ahead by a window or so;
  // never the whole file.
  EXPECT_LE(source->read_bytes, std::size_t{3} * 200 * 2070 + (std::size_t{1} << 18));
  // A read near the end walks there, once.
  const std::uint64_t before = source->read_bytes;
  ASSERT_EQ(image->read(raw.size() - 100, buf.data(), 100), 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, raw.end() - 100));
  EXPECT_LE(source->read_bytes - before, file.size() + (std::size_t{1} << 18));
  EXPECT_EQ(image->size(), raw.size());
  const std::uint64_t walked = source->read_bytes;
  ASSERT_EQ(image->read(1000000, buf.data(), 100), 100);
  EXPECT_LE(source->read_bytes - walked, std::size_t{1} << 18) << "no walk again";
}

// The closing EDC proves the image to a reader of all of it: a byte of user data changed
// inside a rebuilt sector is whole again once its EDC and parity are rebuilt, and only the
// closing EDC shows it.
TEST(ecm_test, the_closing_edc_is_checked_by_a_reader_of_the_whole_image) {
  const bytes raw = raw_image(small_iso(), raw_form::mode2_2352);
  const std::uint32_t edc = crc32_cd_rom_edc(raw.data(), raw.size());
  std::vector<ecm_record_at> records;
  const bytes file = ecm_encode(raw, {}, &records);
  bytes changed = file;
  changed[records[41].file + 1 + 4 + 700] ^= 0x10;  // user data of sector 20
  ecm_options wrong_edc;
  wrong_edc.closing_edc = edc ^ 0x100;
  bytes edc_cut = file;
  edc_cut.resize(file.size() - 2);
  const std::pair<const char*, bytes> cases[] = {
      {"a wrong closing EDC", ecm_encode(raw, wrong_edc)},
      {"user data changed", changed},
      {"the closing EDC cut", edc_cut},
  };
  for (const auto& [what, f] : cases) {
    SCOPED_TRACE(what);
    const opened ecm = open_ecm(f);
    ASSERT_TRUE(ecm.image);
    byte_source* image = ecm.image.get();
    // A sector a read, the last of which ends where the image does.
    bytes buf(2352);
    std::uint64_t at = 0;
    std::int32_t last = 0;
    while (at < raw.size()) {
      last = image->read(at, buf.data(), static_cast<std::uint32_t>(buf.size()));
      if (last < 0) break;
      at += static_cast<std::uint32_t>(last);
    }
    EXPECT_EQ(last, -601);
    EXPECT_EQ(at + buf.size(), raw.size()) << "only the read that reaches the end fails";
    const std::string says = what == std::string("the closing EDC cut")
                                 ? "the ECM file ends inside its closing EDC: cut short?"
                                 : "the ECM file is damaged: its image does not match the EDC "
                                   "at its end";
    EXPECT_EQ(image->fault(), says);
    if (what != std::string("the closing EDC cut")) {
      EXPECT_EQ(image->read(0, buf.data(), 10), -601) << "a wrong image stays wrong";
    }
  }
}

// The sectors of an ECM file, checked as layout_sectors checks those of the .bin it holds:
// whole ones, one shifted, Form 2, mended and unmendable ones, and the disc's end give the
// same bytes, statuses and faults sector by sector, read one at a time and in runs.
TEST(ecm_test, sectors_are_checked_and_mended_as_the_bins_are) {
  const bytes iso = small_iso();
  const std::uint32_t count = static_cast<std::uint32_t>(iso.size() / 2048);
  struct form_case {
    const char* what;
    raw_form form;
    sector_layout layout;
  };
  const form_case forms[] = {
      {"Mode 1", raw_form::mode1_2352, {2352, 16}},
      {"Mode 2", raw_form::mode2_2352, {2352, 24}},
      {"2336", raw_form::mode2_2336, {2336, 8}},
      {"2448", raw_form::mode1_2448, {2448, 16}},
  };
  for (const form_case& f : forms) {
    const std::uint32_t size = f.layout.size;
    const bool mode2 = f.layout.data_at != 16;
    bytes raw = raw_image(iso, f.form);
    // Sector 3 says it is sector 9 (in Mode 1 re-sealed, so that it is whole otherwise).
    std::uint8_t* s3 = raw.data() + 3 * size;
    if (f.form != raw_form::mode2_2336) {
      s3[14] = 0x09;  // 00:02:09, the address of sector 9
      if (!mode2) raw_sector_finish(s3);
    }
    // In Mode 2 the header is no part of the EDC or the parity: sector 8 says mode 1, and
    // sector 9 has a sync byte wrong.
    if (mode2 && f.form != raw_form::mode2_2336) {
      raw[8 * size + 15] = 1;
      raw[9 * size + 5] = 0;
    }
    // Sector 5 has a byte wrong that P and Q mend; sector 6 more than they can.
    raw[5 * size + 400] ^= 0x5A;
    for (std::size_t i = 300; i < 700; ++i) raw[6 * size + i] ^= 0xA5;
    // Sector 7 is Form 2, whole in its Form 1 EDC and parity (Mode 2 only).
    if (mode2) {
      std::uint8_t* s7 = raw.data() + 7 * size + (f.form == raw_form::mode2_2336 ? 0 : 16);
      s7[2] = s7[6] = 0x28;
      bytes whole(2352, 0);
      whole[15] = 2;
      std::copy(s7, s7 + 2336, whole.begin() + 16);
      put_le32(whole.data() + 2072, crc32_cd_rom_edc(whole.data() + 16, 2056));
      cd_sector_rebuild(whole.data());
      std::copy(whole.begin() + 16, whole.end(), s7);
    }
    // A byte too many after sector 10 shifts every sector after it off its place, rebuilt
    // items too; and the image is cut inside its last sector.
    raw.insert(raw.begin() + 11 * std::ptrdiff_t{size}, 0x00);
    raw.erase(raw.end() - size / 2, raw.end());
    const bytes file = ecm_encode(raw);
    for (const sector_check check : {sector_check::addressed, sector_check::any_address}) {
      for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{size}}) {
        SCOPED_TRACE(testing::Message()
                     << f.what << ", base " << base << ", "
                     << (check == sector_check::addressed ? "addressed" : "any address"));
        if (base != 0 && check == sector_check::addressed) continue;
        sectors_ptr bin = layout_sectors(memory_source(raw), base, f.layout, check);
        opened opened_file = open_ecm(file);
        ASSERT_TRUE(opened_file.image);
        sectors_ptr ecm = ecm_layout_sectors(std::move(opened_file.image), base, f.layout, check);
        ASSERT_TRUE(bin && ecm);
        std::vector<std::int32_t> status;
        for (std::uint32_t lba = 0; lba < count + 2; ++lba) {
          SCOPED_TRACE(lba);
          bytes a(2048, 1), b(2048, 2);
          const std::int32_t ra = bin->read(lba, 1, a.data());
          const std::int32_t rb = ecm->read(lba, 1, b.data());
          ASSERT_EQ(rb, ra);
          status.push_back(ra);
          if (ra < 0) {
            EXPECT_EQ(ecm->fault(), bin->fault());
          } else {
            EXPECT_TRUE(std::equal(a.begin(), a.begin() + ra, b.begin()));
          }
          // The mended sector is the disc's own.
          if (lba + base / size == 5) {
            EXPECT_TRUE(std::equal(b.begin(), b.end(), iso.begin() + 5 * 2048));
          }
        }
        // What is damaged is a read error: the unmendable sector, in Mode 2 the Form 2 one
        // and the header damage where there is a header, the wrong address where it is
        // checked, the first shifted sector; the last, cut short, ends the disc.
        const auto at = [&](std::uint32_t physical) { return status[physical - base / size]; };
        EXPECT_EQ(at(5), 2048);
        EXPECT_EQ(at(6), -601);
        if (mode2) {
          EXPECT_EQ(at(7), -601);
        }
        if (mode2 && f.form != raw_form::mode2_2336) {
          EXPECT_EQ(at(8), -601);
          EXPECT_EQ(at(9), -601);
        }
        if (f.form != raw_form::mode2_2336) {
          EXPECT_EQ(at(3), check == sector_check::addressed ? -601 : 2048);
        }
        EXPECT_EQ(at(11), -601);
        EXPECT_EQ(at(count - 1), 0);
        // Runs of sectors, from every place: the same bytes, or the same failure.
        for (std::uint32_t lba = 0; lba < count; lba += 3) {
          for (const std::uint32_t n : {2u, 9u, 40u}) {
            bytes a(2048 * n, 1), b(2048 * n, 2);
            const std::int32_t ra = bin->read(lba, n, a.data());
            ASSERT_EQ(ecm->read(lba, n, b.data()), ra) << n << " sectors at " << lba;
            if (ra > 0) {
              EXPECT_TRUE(std::equal(a.begin(), a.begin() + ra, b.begin()));
            }
          }
        }
      }
    }
  }
}

}  // namespace
