// CloneCD and Media Descriptor images: what their descriptions say of the data track, what
// they are refused for, the track's sectors as a disc that ends where the track does, and
// the files beside a description that it takes.
#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "ccd_builder.h"
#include "disc/ccd.h"
#include "disc/data_track.h"
#include "disc/disc_image.h"
#include "disc/mds.h"
#include "harness.h"
#include "iso_builder.h"
#include "mds_builder.h"

namespace {

namespace fs = std::filesystem;

// Each parser is run over a table of descriptions built in memory, then over every shortened copy
// of one, and must give either the expected track or a status of -201. A refusal sets a cause when
// the input is recognised as its format and leaves it null when it is not. The tests after that
// hand a track straight to data_track_sectors and read sectors through it. The last group writes
// descriptions and data files into a scratch folder and goes through image_open and
// cue_sheet_files, so that parsing, finding the data file and reading the archive are tried
// together. The statuses the tests tell apart are 0 for success, -201 for a refusal and -601 for a
// failed read.
constexpr char ccd_damaged[] = "a damaged CloneCD .ccd file";
// Expected both from ccd_parse and from image_open, which must pass the parser's words on
// unchanged; mds_version_2 is used in the same two ways.
constexpr char ccd_scrambled[] =
    "a CloneCD image of scrambled data, as on the disc's surface: dump it again unscrambled";
constexpr char ccd_music[] = "a CloneCD image without a data track: a music CD?";
constexpr char mds_damaged[] = "a damaged Media Descriptor file";
constexpr char mds_version_2[] =
    "a Media Descriptor file of version 2, which is encrypted: convert it first";
constexpr char mds_music[] = "a Media Descriptor image without a data track: a music CD?";

bytes bytes_of(const std::string& s) {
  return bytes(s.begin(), s.end());
}

// A small disc whose archive is long enough to span many sectors.
const bytes& archive() {
  // 60000 bytes are 29 full sectors of 2048 and 608 bytes more, so the archive takes up 30
  // sectors. The static is built once, and the reference stays good for the whole run.
  static const bytes a = numbered(60000, 3);
  return a;
}
const bytes& iso() {
  static const bytes i = iso_build({{"FIL_GRP.VDD", archive()}});
  return i;
}
// The length of the data track in every test that wraps this image; raw forms change the bytes per
// sector, not this count.
std::uint32_t iso_sectors() {
  return static_cast<std::uint32_t>(iso().size() / 2048);
}

// The last three fields are compared only when want is 0, so rows for refusals leave them at their
// defaults.
struct ccd_case {
  const char* what;
  std::string text;
  std::int32_t want;
  const char* cause;  // for a refusal: the cause, or nullptr for a text that is no CloneCD file
  std::uint32_t lba = 0, sectors = 0;
  std::uint8_t mode = 0;
};

// Overwrites d.tracks, so a caller sets only the other options in d and gives the tracks as the
// first argument.
std::string ccd_of(std::vector<ccd_built_track> tracks, ccd_disc d = {}) {
  d.tracks = std::move(tracks);
  return ccd_text(d);
}

TEST(ccd_parse, finds_the_data_track_and_where_it_ends) {
  // The four values are whether the track holds data, its mode, its length in sectors and the
  // pregap sectors stored before it. Tracks follow one another in the image: 200 sectors of audio
  // and a pregap of 150 put the next track at sector 350.
  const ccd_built_track data2{true, 2, 1000, 0};
  const ccd_built_track audio{false, 0, 300, 0};
  // One track fills entries 0 to 3, since the first three describe no track, so the entry added
  // here is one past the count. Were it read, its data bit would make this a disc with a data
  // track and the music refusal would not come.
  std::string past_toc = ccd_of({audio});
  past_toc += "[Entry 4]\r\nPoint=0x02\r\nControl=0x04\r\nPLBA=300\r\n";
  // Written by hand because the tracks built by ccd_of come with a lead-out; here nothing tells
  // where the only track ends.
  std::string no_lead_out = "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=1\n[Entry 0]\nPoint=1\n";
  no_lead_out += "Control=4\nPLBA=0\n";
  // Some rows sit right at a limit. Sector 449850 is 100 * 60 * 75 - 150, the first whose address
  // would need minute 100. The row with a NUL gives the length 11 outright, because a string made
  // from the bare literal would stop before the NUL.
  const ccd_case cases[] = {
      {"a PlayStation disc: data, then audio", ccd_of({data2, audio}), 0, nullptr, 0, 1000, 2},
      {"names in lower case, LF, numbers in hexadecimal, no PLBA",
       ccd_of({data2, audio}, {.eol = "\n", .odd = true}), 0, nullptr, 0, 1000, 2},
      {"only the entries: no MODE", ccd_of({data2, audio}, {.track_sections = false}), 0, nullptr,
       0, 1000, 0},
      {"audio first; the data track's pregap in the image",
       ccd_of({{false, 0, 200, 0}, {true, 1, 500, 150}}), 0, nullptr, 350, 500, 1},
      {"the next track's pregap in the image ends the data track",
       ccd_of({data2, {false, 0, 300, 150}}), 0, nullptr, 0, 1000, 2},
      {"no lead-out: the track runs to the image's end", no_lead_out, 0, nullptr, 0,
       data_track_open_end, 0},
      {"scrambled", ccd_of({data2}, {.scrambled = true}), -201, ccd_scrambled},
      {"audio only", ccd_of({audio, audio}), -201, ccd_music},
      {"a data track past TocEntries is not read", past_toc, -201, ccd_music},
      {"TocEntries above what a disc holds",
       "[CloneCD]\n[Disc]\nTocEntries=1025\n[Entry 0]\nPoint=1\nControl=4\nPLBA=0\n", -201,
       ccd_damaged},
      {"no TocEntries", "[CloneCD]\n[Entry 0]\nPoint=1\nControl=4\nPLBA=0\n", -201, ccd_damaged},
      {"a malformed number",
       "[CloneCD]\n[Disc]\nTocEntries=1\n[Entry 0]\nPoint=0x1g\nControl=4\nPLBA=0\n", -201,
       ccd_damaged},
      {"a number of ten digits",
       "[CloneCD]\n[Disc]\nTocEntries=1\n[Entry 0]\nPoint=1\nControl=4\nPLBA=1000000000\n", -201,
       ccd_damaged},
      {"a track before sector 0",
       "[CloneCD]\n[Disc]\nTocEntries=1\n[Entry 0]\nPoint=1\nControl=4\nPLBA=-5\n", -201,
       ccd_damaged},
      {"a track past the last sector of a CD",
       "[CloneCD]\n[Disc]\nTocEntries=1\n[Entry 0]\nPoint=1\nControl=4\nPLBA=449850\n", -201,
       ccd_damaged},
      {"no tracks at all", "[CloneCD]\n[Disc]\nTocEntries=1\n[Entry 0]\nPoint=0xA2\n", -201,
       ccd_damaged},
      {"a cue sheet", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n", -201, nullptr},
      {"another section name", "[CloneCDX]\n[Disc]\nTocEntries=1\n", -201, nullptr},
      {"an unclosed section name", "[CloneCD\n[Disc]\nTocEntries=1\n", -201, nullptr},
      {"a NUL", std::string("[CloneCD]\n\0", 11) + ccd_of({data2}), -201, nullptr},
      {"longer than a CloneCD text", ccd_of({data2}) + std::string(ccd_max_size, ' '), -201,
       nullptr},
      {"nothing", "", -201, nullptr},
  };
  for (const ccd_case& c : cases) {
    SCOPED_TRACE(c.what);
    data_track t;
    // Starts as null so that a cause left unset can be told from one that was given.
    const char* cause = nullptr;
    // A wrong status ends the test here, since the checks below would otherwise read a track that
    // was never filled in.
    ASSERT_EQ(ccd_parse(c.text, &t, &cause), c.want);
    if (c.want != 0) {
      // Compares the characters, not the pointers, and takes null as equal only to null, so a text
      // of another format must leave no cause at all.
      EXPECT_STREQ(cause, c.cause);
      continue;
    }
    EXPECT_EQ(t.lba, c.lba);
    // The image is one file of raw sectors from sector 0 on, so the offset follows from the start
    // alone: sector 350 is at byte 823200.
    EXPECT_EQ(t.offset, std::uint64_t{c.lba} * 2352);
    EXPECT_EQ(t.sector_size, 2352u);
    EXPECT_EQ(t.sectors, c.sectors);
    EXPECT_EQ(t.mode, c.mode);
  }
}

// Every cut of a .ccd is refused as CloneCD text once its [CloneCD] line is whole, and as
// none before; it is read only once the data track's entry is there.
TEST(ccd_parse, every_cut_of_a_text_is_refused_or_read) {
  const std::string text = ccd_of({{true, 2, 1000, 0}, {false, 0, 300, 0}});
  // Entries 0 to 2 come before the first track's, so this is where the data track's own entry
  // begins.
  const std::size_t track_entry = text.find("[Entry 3]");
  // Without this check a missing entry would give npos, every cut would count as too short, and
  // the other branches would never run.
  ASSERT_NE(track_entry, std::string::npos);
  // Runs up to and including the full length, so the uncut text is tried as well.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string cut = text.substr(0, n);
    data_track t;
    const char* cause = nullptr;
    const std::int32_t r = ccd_parse(cut, &t, &cause);
    if (n < track_entry) {
      ASSERT_EQ(r, -201);
      // The section name is nine characters long: a cut of 8 is some unknown text without a cause,
      // a cut of 9 a damaged CloneCD file.
      EXPECT_EQ(cause != nullptr, cut.find("[CloneCD]") != std::string::npos);
    } else if (r == 0) {
      // Only the start is checked: where the track ends and its mode may depend on lines that this
      // cut has lost.
      EXPECT_EQ(t.lba, 0u);
    } else {
      // Cut inside the entry's numbers, or before its data bit.
      EXPECT_NE(cause, nullptr);
    }
  }
}

// A byte source that cannot tell its size, as a device: what the file claims is then held
// only to what reading it gives.
class sizeless final : public byte_source {
 public:
  explicit sizeless(const bytes& b) : inner_(memory_source(b)) {}
  std::int32_t read(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) override {
    return inner_->read(offset, buf, n);
  }

 private:
  source_ptr inner_;
};

// The track and file are compared only when want is 0. A track is written in the order offset in
// the data file, bytes per stored sector, first sector on the disc, number of sectors, mode.
struct mds_case {
  const char* what;
  bytes mds;
  std::int32_t want;
  const char* cause;
  data_track track{};
  std::string file{};
};

TEST(mds_parse, finds_the_data_track_and_its_data_file) {
  const bytes m1 = raw_image(iso(), raw_form::mode1_2352);
  const bytes m2 = raw_image(iso(), raw_form::mode2_2352);
  const std::uint32_t n = iso_sectors();
  // 40 sectors, so a data track behind them starts at disc sector 40 and at byte 94080 of the data
  // file.
  const bytes audio(2352 * 40, 0);
  const auto build = [](mds_disc d) { return mds_build(d); };
  const mds_image plain = build({.tracks = {{0xAA, m1}}});
  // Works on a fresh copy of the plain file each time, so a row differs from a good file in its
  // own change alone and changes never add up.
  const auto patched = [&](auto change) {
    mds_image i = plain;
    change(i);
    return i.mds;
  };
  // Where the data track's block begins. The rows below change fields at fixed distances from it:
  // 12 for the extra block, 16 for the sector size, 48 for the number of data files and 52 for the
  // footer.
  const std::size_t block = plain.blocks[0];
  // With its true count of blocks this file is refused as music. Claiming 255 leads the search
  // past the end before it can say that no data track follows, so it must be called damaged
  // instead.
  mds_image music = build({.tracks = {{0xA9, audio}}});
  music.mds[music.session_at + 10] = 255;
  const bytes music_past_end = music.mds;
  // The name's NUL is the last byte, so taking one byte off removes just that and leaves the
  // name's letters whole.
  bytes no_nul = plain.mds;
  no_nul.pop_back();
  // The expected "*.mdf" is the name stored in the file, while "*.MDF" is what the parser puts in
  // place of a name it cannot use. The long name is one of these: 1400 characters of three bytes
  // each make 4200 bytes in UTF-8. Offsets close to the top of 32 bits would wrap round to small
  // ones if a block's length were added in 32 bits.
  const mds_case cases[] = {
      {"Mode 1, the data file by the .mds's name",
       plain.mds,
       0,
       nullptr,
       {0, 2352, 0, n, 1},
       "*.mdf"},
      {"Mode 2 with subchannel, a name of its own, the track further into the file",
       build({.tracks = {{0xAC, m2}},
              .sector_size = 2448,
              .name = "Game (Disc 1).mdf",
              .first_offset = 4096})
           .mds,
       0,
       nullptr,
       {4096, 2448, 0, n, 2},
       "Game (Disc 1).mdf"},
      {"cooked",
       build({.tracks = {{0xAA, iso()}}, .sector_size = 2048}).mds,
       0,
       nullptr,
       {0, 2048, 0, n, 1},
       "*.mdf"},
      {"a name in UTF-16, a pair of surrogates in it",
       build({.tracks = {{0xAA, m1}}, .wide_name = u"\u30B2\u30FC\u30E0 \U0001D11E.mdf"}).mds,
       0,
       nullptr,
       {0, 2352, 0, n, 1},
       "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9D\x84\x9E.mdf"},
      {"a name in UTF-16 too long for a path in UTF-8: looked for by the .mds's name",
       build({.tracks = {{0xAA, m1}}, .wide_name = std::u16string(1400, u'\u30B2') + u".mdf"}).mds,
       0,
       nullptr,
       {0, 2352, 0, n, 1},
       "*.MDF"},
      {"a name in a Windows code page: looked for by the .mds's name",
       build({.tracks = {{0xAA, m1}}, .name = "\x83Q\x81[\x83\x80.mdf"}).mds,
       0,
       nullptr,
       {0, 2352, 0, n, 1},
       "*.MDF"},
      {"audio first",
       build({.tracks = {{0xA9, audio}, {0xAA, m1}}}).mds,
       0,
       nullptr,
       {audio.size(), 2352, 40, n, 1},
       "*.mdf"},
      {"no length blocks: the session's end bounds the track",
       build({.tracks = {{0xA9, audio}, {0xAA, m1}}, .lengths = false}).mds,
       0,
       nullptr,
       {audio.size(), 2352, 40, n, 1},
       "*.mdf"},
      {"version 2", build({.tracks = {{0xAA, m1}}, .version = 2}).mds, -201, mds_version_2},
      {"version 3", build({.tracks = {{0xAA, m1}}, .version = 3}).mds, -201,
       "a Media Descriptor file of another version than 1"},
      {"audio only", build({.tracks = {{0xA9, audio}}}).mds, -201, mds_music},
      {"no sessions", patched([](mds_image& i) { put_le16(i.mds.data() + 20, 0); }), -201,
       mds_damaged},
      {"100 sessions", patched([](mds_image& i) { put_le16(i.mds.data() + 20, 100); }), -201,
       mds_damaged},
      {"the session block past the end",
       patched([](mds_image& i) { put_le32(i.mds.data() + 0x50, 0xFFFFFFF0u); }), -201,
       mds_damaged},
      {"track blocks running past the end before a data track's", music_past_end, -201,
       mds_damaged},
      {"the extra block past the end",
       patched([&](mds_image& i) { put_le32(i.mds.data() + block + 12, 0xFFFFFFFFu); }), -201,
       mds_damaged},
      {"the footer past the end", patched([&](mds_image& i) {
         // A footer of 16 bytes placed 15 before the end sticks out by a single byte, the smallest
         // overrun there is.
         put_le32(i.mds.data() + block + 52, static_cast<std::uint32_t>(i.mds.size() - 15));
       }),
       -201, mds_damaged},
      {"the name past the end", patched([](mds_image& i) {
         // An offset equal to the size points just behind the last byte, so not even the name's
         // first character is there.
         put_le32(i.mds.data() + i.footer_at, static_cast<std::uint32_t>(i.mds.size()));
       }),
       -201, mds_damaged},
      {"a name without its NUL", no_nul, -201, mds_damaged},
      {"a lone surrogate in a UTF-16 name",
       build({.tracks = {{0xAA, m1}}, .wide_name = u"a\xD800.mdf"}).mds, -201, mds_damaged},
      {"sectors of 2000 bytes",
       patched([&](mds_image& i) { put_le16(i.mds.data() + block + 16, 2000); }), -201,
       mds_damaged},
      {"no data file", patched([&](mds_image& i) { put_le32(i.mds.data() + block + 48, 0); }), -201,
       mds_damaged},
      {"another magic", patched([](mds_image& i) { i.mds[15] = 'S'; }), -201, nullptr},
      {"the magic alone", bytes_of("MEDIA DESCRIPTOR"), -201, mds_damaged},
      {"shorter than the magic", bytes_of("MEDIA DESC"), -201, nullptr},
  };
  for (const mds_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both kinds of source must give the same status, cause and track: a bound may be found from
    // the size or from a short read, but the answer may not depend on which.
    for (const bool device : {false, true}) {
      SCOPED_TRACE(device ? "size unknown" : "size known");
      const source_ptr src = device ? std::make_unique<sizeless>(c.mds) : memory_source(c.mds);
      // New for each run, so that nothing left by the first source can pass for a result of the
      // second.
      mds_track t;
      const char* cause = nullptr;
      ASSERT_EQ(mds_parse(*src, &t, &cause), c.want);
      if (c.want != 0) {
        EXPECT_STREQ(cause, c.cause);
        continue;
      }
      EXPECT_EQ(t.track.offset, c.track.offset);
      EXPECT_EQ(t.track.sector_size, c.track.sector_size);
      EXPECT_EQ(t.track.lba, c.track.lba);
      EXPECT_EQ(t.track.sectors, c.track.sectors);
      EXPECT_EQ(t.track.mode, c.track.mode);
      EXPECT_EQ(t.file, c.file);
    }
  }
}

// The name's NUL is the file's last byte: every shorter cut reaches past its end somewhere,
// and is refused as a Media Descriptor file once its magic is whole.
TEST(mds_parse, every_cut_of_a_file_is_refused) {
  // The audio track comes first so that cuts also fall between the two tracks' blocks. With a
  // UTF-16 name the NUL is two bytes, and the longest cut leaves half of it.
  const bytes whole = mds_build({.tracks = {{0xA9, bytes(2352 * 3)},
                                            {0xAA, raw_image(iso(), raw_form::mode1_2352)}},
                                 .wide_name = u"game.mdf"})
                          .mds;
  // Stops one short of the full size, because the whole file is a good one and would be read.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    for (const bool device : {false, true}) {
      const source_ptr src = device ? std::make_unique<sizeless>(cut) : memory_source(cut);
      mds_track t;
      const char* cause = nullptr;
      ASSERT_EQ(mds_parse(*src, &t, &cause), -201);
      // The magic is 16 bytes long, so a cut of 15 is an unknown file and a cut of 16 a damaged
      // one.
      EXPECT_EQ(cause != nullptr, n >= 16);
    }
  }
}

// The track's sectors as a disc: checked as raw sectors are, and ending with the track.
TEST(data_track_sectors, the_track_is_the_disc_and_its_end_the_disc_end) {
  const std::uint32_t n = iso_sectors();
  bytes file = raw_image(iso(), raw_form::mode2_2352);
  file.resize(file.size() + 2352 * 10, 0x11);  // what follows the track: not the disc's
  sectors_ptr s;
  std::string why;
  ASSERT_EQ(data_track_sectors(memory_source(file), {0, 2352, 0, n, 2}, &s, &why), 0);
  bytes got(2 * 2048);
  // Two sectors are asked for and one is left in the track, so the count is 2048 although the file
  // goes on for ten more sectors.
  ASSERT_EQ(s->read(n - 1, 2, got.data()), 2048);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2048, iso().end() - 2048));
  // A read that begins at the end gives 0 bytes and no error, as at the end of a file.
  EXPECT_EQ(s->read(n, 1, got.data()), 0);
  // The description's mode is only where the search begins.
  ASSERT_EQ(data_track_sectors(memory_source(file), {0, 2352, 0, n, 1}, &s, &why), 0);
  ASSERT_EQ(s->read(16, 1, got.data()), 2048);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2048, iso().begin() + 16 * 2048));

  // A track of 16 sectors ends with sector 15, just before the one where an ISO 9660 volume
  // descriptor is looked for. The offset near UINT64_MAX would wrap to the file's start if a
  // sector's position were added to it unchecked.
  const struct {
    const char* what;
    data_track track;
  } none[] = {
      {"another sector size than the file's", {0, 2448, 0, n, 2}},
      {"too short to reach sector 16", {0, 2352, 0, 16, 2}},
      {"an offset past the file", {file.size(), 2352, 0, n, 2}},
      {"an offset past the last byte a file can have", {UINT64_MAX - 100, 2352, 0, n, 2}},
      {"a sector size of none of a CD's", {0, 2000, 0, n, 2}},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data_track_sectors(memory_source(file), c.track, &s, &why), -201);
  }
}

// A track that begins at sector 0 is the disc from its first sector: a sector holding
// another's address is the image shifted. Elsewhere on the disc any address is its own.
TEST(data_track_sectors, a_track_at_sector_0_holds_its_own_addresses) {
  bytes shifted = iso();
  // The five sectors go in before the raw form is made and come out after it, so that each header
  // and its check codes agree. Changing the addresses in finished Mode 1 sectors would break the
  // codes that cover them, and the sectors would count as damaged.
  shifted.insert(shifted.begin(), 5 * 2048, 0);
  bytes raw = raw_image(shifted, raw_form::mode1_2352);
  raw.erase(raw.begin(), raw.begin() + 5 * 2352);  // sector k holds the address of k + 5
  const std::uint32_t n = iso_sectors();
  bytes got(2048);
  sectors_ptr s;
  std::string why;
  // Opening succeeds in spite of the wrong addresses; the fault shows only when a sector is read.
  ASSERT_EQ(data_track_sectors(memory_source(raw), {0, 2352, 0, n, 1}, &s, &why), 0);
  EXPECT_EQ(s->read(16, 1, got.data()), -601);
  // Sector 16 was the 21st after sector 0 when the raw form was made, before five sectors were cut
  // away.
  EXPECT_EQ(s->fault(), "sector 16 holds the address of sector 21: the image is cut or shifted?");
  // The same bytes, now said to begin at disc sector 5. Sectors are still counted from the track's
  // start, so 16 is the same sector as above.
  ASSERT_EQ(data_track_sectors(memory_source(raw), {0, 2352, 5, n, 1}, &s, &why), 0);
  ASSERT_EQ(s->read(16, 1, got.data()), 2048);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), iso().begin() + 16 * 2048));
}

class described_files_test : public testing::Test {
 protected:
  // The name may hold a folder. Each case gets one of its own, because data files are looked for
  // beside the description and must not be found by another case.
  fs::path put(const std::string& name, const bytes& data) {
    const fs::path p = dir.path / name;
    fs::create_directories(p.parent_path());
    write_file(p, data);
    return p;
  }
  // The archive read whole from the disc at path, or the status of what failed, with why.
  std::int32_t read_archive(const fs::path& path, std::string* why) {
    disc_ptr d;
    std::int32_t r = image_open(path, &d, why);
    if (r != 0) return r;
    source_ptr f;
    r = d->open({"FIL_GRP.VDD"}, &f, why);
    if (r != 0) return r;
    // One byte more than the archive holds, so that a file that came out too long gives a
    // different size instead of being cut to fit.
    bytes got(archive().size() + 1);
    r = f->read(0, got.data(), static_cast<std::uint32_t>(got.size()));
    if (r < 0) {
      *why = f->fault();
      return r;
    }
    got.resize(static_cast<std::size_t>(r));
    return got == archive() ? 0 : -1;
  }
  // Keeps the order of the list, so the comparisons also fix it: the image comes before its .sub
  // file.
  static std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> v;
    for (const fs::path& f : files) v.push_back(f.filename().string());
    return v;
  }
  // The test framework makes a new fixture object for each test, so no test sees the files of
  // another.
  scratch_dir dir;
};

TEST_F(described_files_test, the_disc_of_a_ccd_or_mds_file_is_its_data_track) {
  const bytes m2 = raw_image(iso(), raw_form::mode2_2352);
  const std::uint32_t n = iso_sectors();
  bytes img = m2;
  img.resize(img.size() + 2352 * 30, 0);  // an audio track
  put("ccd/Game.ccd", bytes_of(ccd_of({{true, 2, n, 0}, {false, 0, 30, 0}})));
  // The letters differ from those of Game.ccd, so the image must be found whatever its case, and
  // the list further down must give the name as it is on the disk.
  put("ccd/GAME.IMG", img);
  // 96 bytes of subchannel for each sector of the image, the audio ones included.
  put("ccd/Game.sub", bytes(96 * (n + 30)));
  // No name is given, so the file holds the builder's "*.mdf" and the star has to be filled in
  // from game.mds. Its sectors of 2448 bytes are 2352 and 96 of subchannel.
  const mds_image star = mds_build({.tracks = {{0xAC, m2}}, .sector_size = 2448});
  put("mds/game.mds", star.mds);
  put("mds/game.mdf", star.mdf);
  const mds_image wide = mds_build(
      {.tracks = {{0xAA, iso()}}, .sector_size = 2048, .wide_name = u"\u30B2\u30FC\u30E0.mdf"});
  put("wide/disc.mds", wide.mds);
  put("wide/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.mdf", wide.mdf);
  // Renamed since it was made: its data file is looked for under its own name.
  const mds_image renamed = mds_build(
      {.tracks = {{0xAA, raw_image(iso(), raw_form::mode1_2352)}}, .name = "Old Name.mdf"});
  put("renamed/New Name.mds", renamed.mds);
  put("renamed/New Name.MDF", renamed.mdf);
  for (const char* path :
       {"ccd/Game.ccd", "mds/game.mds", "wide/disc.mds", "renamed/New Name.mds"}) {
    SCOPED_TRACE(path);
    std::string why;
    EXPECT_EQ(read_archive(dir.path / path, &why), 0) << why;
  }

  // Used again for every call, so each list must replace the one before it and not be added to it.
  std::vector<fs::path> files;
  ASSERT_EQ(cue_sheet_files(dir.path / "ccd/Game.ccd", &files), 0);
  EXPECT_EQ(names(files), (std::vector<std::string>{"GAME.IMG", "Game.sub"}));
  ASSERT_EQ(cue_sheet_files(dir.path / "mds/game.mds", &files), 0);
  EXPECT_EQ(names(files), std::vector<std::string>{"game.mdf"});
  ASSERT_EQ(cue_sheet_files(dir.path / "wide/disc.mds", &files), 0);
  EXPECT_EQ(names(files), std::vector<std::string>{"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.mdf"});
  ASSERT_EQ(cue_sheet_files(dir.path / "renamed/New Name.mds", &files), 0);
  EXPECT_EQ(names(files), std::vector<std::string>{"New Name.MDF"});
  // A data file is no description even with its description beside it, and a path without a file
  // is refused with the same status.
  for (const char* none : {"ccd/GAME.IMG", "mds/game.mdf", "ccd/absent.ccd"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(cue_sheet_files(dir.path / none, &files), -201);
  }
}

TEST_F(described_files_test, a_refused_description_says_why) {
  const bytes m1 = raw_image(iso(), raw_form::mode1_2352);
  const std::uint32_t n = iso_sectors();
  const std::string ccd = ccd_of({{true, 1, n, 0}});
  put("lost/game.ccd", bytes_of(ccd));
  put("scrambled/game.ccd", bytes_of(ccd_of({{true, 1, n, 0}}, {.scrambled = true})));
  put("scrambled/game.img", m1);
  put("scrambled/game.sub", bytes(96 * n));
  // The track said to begin where the image, found in other letters, holds no disc.
  put("elsewhere/game.ccd", bytes_of(ccd_of({{false, 0, 100, 0}, {true, 1, n, 0}})));
  put("elsewhere/GAME.IMG", m1);
  const mds_image mds = mds_build({.tracks = {{0xAA, m1}}, .name = "Game.mdf"});
  put("gone/game.mds", mds.mds);
  put("v2/game.mds", mds_build({.tracks = {{0xAA, m1}}, .version = 2}).mds);
  put("v2/game.mdf", m1);
  bytes past = mds.mds;
  // The field at 40 in the track block is the track's start in the data file. Set to that file's
  // size, it leaves a well-formed description of a track with no bytes.
  put_le32(past.data() + mds.blocks[0] + 40, static_cast<std::uint32_t>(m1.size()));
  put("past/game.mds", past);
  put("past/Game.mdf", mds.mdf);
  // Two data files whose names differ in letter case alone: neither is taken for the other.
  put("two/game.ccd", bytes_of(ccd));
  put("two/GAME.img", m1);
  put("two/game.IMG", m1);
  const struct {
    const char* path;
    std::string cause;
  } cases[] = {
      {"lost/game.ccd", "a CloneCD image whose game.img is not there"},
      {"scrambled/game.ccd", ccd_scrambled},
      {"elsewhere/game.ccd",
       "a CloneCD image whose GAME.IMG holds no ISO 9660 disc where the .ccd says"},
      {"two/game.ccd", "a CloneCD image whose game.img is not there"},
      {"gone/game.mds", "a Media Descriptor image whose Game.mdf is not there"},
      {"v2/game.mds", mds_version_2},
      {"past/game.mds",
       "a Media Descriptor image whose Game.mdf holds no ISO 9660 disc where the .mds says"},
  };
  // image_open must give the parser's cause where the description itself is refused, and otherwise
  // one that names the data file: as it is on the disk if found, as it was looked for if not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    disc_ptr d;
    EXPECT_EQ(image_open(dir.path / c.path, &d, &why), -201);
    EXPECT_EQ(why, c.cause);
  }
  // A description refused still takes its files, so that a drop of them is one disc.
  std::vector<fs::path> files;
  ASSERT_EQ(cue_sheet_files(dir.path / "scrambled/game.ccd", &files), 0);
  EXPECT_EQ(names(files), (std::vector<std::string>{"game.img", "game.sub"}));
  ASSERT_EQ(cue_sheet_files(dir.path / "v2/game.mds", &files), 0);
  EXPECT_EQ(names(files), std::vector<std::string>{"game.mdf"});
  // With no image there the call still succeeds and gives an empty list, unlike the -201 for a
  // path that is no description.
  ASSERT_EQ(cue_sheet_files(dir.path / "lost/game.ccd", &files), 0);
  EXPECT_TRUE(files.empty());
}

// A data file shorter than its track: the disc ends where the file does, and a read that
// reaches past it says so.
TEST_F(described_files_test, a_data_file_cut_short_is_a_read_error_where_it_ends) {
  const std::uint32_t n = iso_sectors();
  bytes img = raw_image(iso(), raw_form::mode1_2352);
  // Keeps n - 5 whole sectors and 1000 bytes of the next. The part sector does not count, so the
  // last one that can be read is n - 6.
  img.resize(std::size_t{n - 5} * 2352 + 1000);
  put("cut/game.ccd", bytes_of(ccd_of({{true, 1, n, 0}})));
  put("cut/game.img", img);
  std::string why;
  // The disc still opens, since what describes it lies near the start; only the read of the
  // archive, which reaches into the lost sectors, fails.
  EXPECT_EQ(read_archive(dir.path / "cut/game.ccd", &why), -601);
  EXPECT_EQ(why, "the image ends at sector " + std::to_string(n - 5) +
                     ", before FIL_GRP.VDD does: cut short?");
}

}  // namespace
