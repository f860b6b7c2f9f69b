// Damaged raw sectors against the real executable: in a .bin read through its cue sheet or
// alone, in Mode 2, Mode 1 and 2336-byte sectors, and in CHD files made by chdman. What the
// sectors' error correction mends gives the clean run's output and files byte for byte; what it
// cannot is a read error with a note that names the sector, the pictures whose bytes lie there are
// missing and every other one is the clean run's.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/bytes.h"
#include "genisoimage.h"
#include "harness.h"
#include "reference_run.h"
#include "sample_files.h"

namespace {

namespace fs = std::filesystem;

// A raw image's mode: how its sectors are made and stored, and where their data and EDC lie
// (in the 2352 bytes of the whole sector).
struct mode {
  const char* name;
  raw_form form;
  const char* track;      // the cue sheet's TRACK mode
  std::size_t size;       // bytes stored of each sector: from byte 2352 - size on
  std::size_t data_at;    // where the user data begins in a sector
  std::size_t edc_at;     // where the EDC lies
  bool header_protected;  // whether the codes cover the header
};

constexpr mode modes[] = {
    {"Mode 2", raw_form::mode2_2352, "MODE2/2352", 2352, 24, 2072, false},
    {"Mode 1", raw_form::mode1_2352, "MODE1/2352", 2352, 16, 2064, true},
    {"Mode 2 without sync and header", raw_form::mode2_2336, "MODE2/2336", 2336, 24, 2072, false},
};

// One change to a raw image: bytes of a sector xored with a value.
struct change {
  std::uint32_t lba;
  std::size_t at;  // in the 2352-byte sector, where the image stores it
  std::size_t count = 1;
  std::size_t step = 1;
  std::uint8_t with = 0x5A;
};

void apply(bytes& raw, const mode& m, const std::vector<change>& changes) {
  const std::size_t skipped = 2352 - m.size;
  for (const change& c : changes) {
    ASSERT_GE(c.at, skipped);
    for (std::size_t i = 0; i < c.count; ++i)
      raw[std::size_t{c.lba} * m.size + c.at - skipped + i * c.step] ^= c.with;
  }
}

class damaged_sectors_test : public reference_run_test<damaged_sectors_test> {
 protected:
  static void SetUpTestSuite() {
    if (!put_disc()) return;
    const bytes grp = read_file(root->path / "disc" / "FIL_GRP.VDD");
    const auto at = std::search(iso.begin(), iso.end(), grp.begin(), grp.begin() + 4096);
    grp_lba = static_cast<std::uint32_t>((at - iso.begin()) / 2048);
    offsets = entry_offsets(grp);
    root_lba = get_le32(iso.data() + 16 * 2048 + 158);
    // The reference, the clean run: the same disc as an .iso.
    take_reference(root->path / "disc.iso");
  }
  void SetUp() override {
    reference_run_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(without_summary(reference.out).ends_with(done_lines(sample_files())));
  }
  // The sector that holds byte at of entry name of FIL_GRP.VDD.
  static std::uint32_t sector_of(const std::string& name, std::uint32_t at) {
    return grp_lba + (offsets.at(name).first + at) / 2048;
  }

  // The ways to give the tool an image: its cue sheet, the .bin alone, CHD files made from
  // the cue sheet by chdman, uncompressed and with its default codecs.
  enum class given { cue, bin, chd_none, chd_default };
  static constexpr given all_ways[] = {given::cue, given::bin, given::chd_none, given::chd_default};

  // The damaged image of mode as given, written afresh; an empty path when chdman is
  // missing.
  static fs::path image(const mode& m, const std::vector<change>& changes, given g,
                        const std::string& name) {
    bytes raw = raw_image(iso, m.form);
    apply(raw, m, changes);
    const fs::path dir = root->path / name;
    fs::create_directories(dir);
    write_file(dir / "game.bin", raw);
    const std::string cue = std::string("FILE \"game.bin\" BINARY\n  TRACK 01 ") + m.track +
                            "\n    INDEX 01 00:00:00\n";
    write_file(dir / "game.cue", bytes(cue.begin(), cue.end()));
    if (g == given::cue) return dir / "game.cue";
    if (g == given::bin) return dir / "game.bin";
    if (!have_command("chdman")) return {};
    const fs::path chd = dir / "game.chd";
    const std::string cmd = "chdman createcd -f -i '" + (dir / "game.cue").string() + "' -o '" +
                            chd.string() + "'" + (g == given::chd_none ? " -c none" : "") +
                            " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return chd;
  }
  static const char* what(given g) {
    switch (g) {
      case given::cue:
        return "cue sheet";
      case given::bin:
        return ".bin alone";
      case given::chd_none:
        return "uncompressed CHD";
      case given::chd_default:
        return "CHD of chdman's default codecs";
    }
    return "";
  }

  // The run on source wrote the clean run's files less lost, each byte for byte, and printed
  // the clean run's lines with the read error and note in place of lost's.
  void expect_lost(const fs::path& source, const std::vector<std::string>& lost,
                   const std::string& note) {
    scratch_dir out;
    const tool_run r = run_on(source, out.path);
    EXPECT_EQ(r.status, 255);
    const std::size_t first = index_of(lost.front());
    const std::string clean_body = without_summary(reference.out);
    const std::string head =
        clean_body.substr(0, clean_body.size() - done_lines(sample_files()).size());
    EXPECT_EQ(without_summary(r.out),
              head + done_lines(files_from(0, first)) +
                  utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in vdd_readent\n") +
                  "  (reading the file failed: " + note + ")\n" +
                  done_lines(files_from(first + lost.size(), sample_files().size())));
    EXPECT_EQ(summary_of(r.out), "\n" + std::to_string(sample_files().size() - lost.size()) +
                                     " pictures written into " + out.path.string() + ".\n" +
                                     std::to_string(lost.size()) +
                                     (lost.size() == 1 ? " picture" : " pictures") +
                                     " could not be read: run again after cleaning the disc\n");
    const tree got = files_in(out.path);
    expect_only_reference_pictures(got, reference_files);
    EXPECT_EQ(got.size() + lost.size(), reference_files.size());
    for (const std::string& name : lost) EXPECT_EQ(got.count(name), 0u) << name;
  }

  static inline std::uint32_t grp_lba = 0, root_lba = 0;
  static inline std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> offsets;
};

TEST_F(damaged_sectors_test, mendable_damage_gives_the_clean_run) {
  for (const mode& m : modes) {
    // Damage in the volume descriptor, the root directory, the archive's directory and its
    // entries, each of a kind the codes mend: wrong bytes of data, a burst down one column
    // of P (which P alone cannot mend), the EDC itself and the parity.
    std::vector<change> changes = {
        {16, m.data_at + 1},
        {root_lba, m.data_at + 40, 3, 1, 0xFF},
        {grp_lba, 12 + 86 + 50, 25, 86, 0x33},
        {sector_of("F_RIN.TIM", 15000), m.data_at + 900},
        {sector_of("BOARD2.SCR", 70000), m.edc_at, 4},
        {sector_of("TTL_PUSH.TIM", 7000), 2100, 2, 150},
    };
    const std::uint32_t grp_sectors =
        static_cast<std::uint32_t>(read_file(root->path / "disc" / "FIL_GRP.VDD").size() / 2048);
    for (std::uint32_t s = 3; s < grp_sectors; s += 50) {
      changes.push_back({grp_lba + s, m.data_at + s % 2048, 1, 1, static_cast<std::uint8_t>(s)});
    }
    for (const given g : all_ways) {
      SCOPED_TRACE(std::string(m.name) + ", " + what(g));
      const fs::path source = image(m, changes, g, "mendable");
      if (source.empty()) continue;
      expect_reference(source);
    }
  }
}

TEST_F(damaged_sectors_test, unmendable_damage_costs_only_the_pictures_in_that_sector) {
  struct loss {
    const char* entry;
    std::uint32_t at;
    std::vector<std::string> lost;
  };
  // As for a read error of the drive: the entry's pictures go, and no others.
  const loss losses[] = {
      {"F_RIN.TIM", 15000, {"F_RIN_0.BMP", "F_RIN_1.BMP"}},
      {"ED00.TIM", 4000, {"ED00.BMP"}},
  };
  for (const mode& m : modes) {
    for (const loss& l : losses) {
      const std::uint32_t lba = sector_of(l.entry, l.at);
      // 300 bytes in a row: 3 or 4 wrong in every codeword of P and of Q.
      const std::vector<change> changes = {{lba, m.data_at + 500, 300}};
      for (const given g : all_ways) {
        SCOPED_TRACE(std::string(m.name) + ", " + l.entry + ", " + what(g));
        const fs::path source = image(m, changes, g, "unmendable");
        if (source.empty()) continue;
        expect_lost(
            source, l.lost,
            "sector " + std::to_string(lba) + " is damaged: its error correction cannot mend it");
      }
    }
  }
}

// A .bin read alone begins with the disc's first sector, so each of its sectors must hold
// its own address. Mode 2's codes do not cover the header: a wrong address there is a read
// error; Mode 1's mend it. A cue sheet's track may begin anywhere, and a CHD's frames keep
// no address of the image: there the address is not tested.
TEST_F(damaged_sectors_test, a_sector_with_another_address_is_a_read_error_in_a_bin_alone) {
  const std::uint32_t lba = sector_of("F_RIN.TIM", 15000);
  for (const mode& m : modes) {
    if (m.size != 2352) continue;  // no address stored
    // The address of the sector 70 further on: 70 frames is 00:00:70.
    std::vector<change> changes;
    const std::uint32_t a = lba + 150, b = lba + 150 + 70;
    const auto bcd = [](std::uint32_t v) {
      return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
    };
    const std::uint8_t from[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    const std::uint8_t to[3] = {bcd(b / 4500), bcd(b / 75 % 60), bcd(b % 75)};
    for (std::size_t i = 0; i < 3; ++i) {
      if (from[i] != to[i])
        changes.push_back({lba, 12 + i, 1, 1, static_cast<std::uint8_t>(from[i] ^ to[i])});
    }
    ASSERT_FALSE(changes.empty());
    for (const given g : all_ways) {
      SCOPED_TRACE(std::string(m.name) + ", " + what(g));
      const fs::path source = image(m, changes, g, "address");
      if (source.empty()) continue;
      if (g == given::bin && !m.header_protected) {
        expect_lost(source, {"F_RIN_0.BMP", "F_RIN_1.BMP"},
                    "sector " + std::to_string(lba) + " holds the address of sector " +
                        std::to_string(lba + 70) + ": the image is cut or shifted?");
      } else {
        expect_reference(source);
      }
    }
  }
}

TEST_F(damaged_sectors_test, a_sector_without_its_sync_is_a_read_error) {
  const std::uint32_t lba = sector_of("ED00.TIM", 4000);
  for (const mode& m : modes) {
    if (m.size != 2352) continue;  // no sync stored
    for (const given g : {given::cue, given::bin}) {
      SCOPED_TRACE(std::string(m.name) + ", " + what(g));
      const fs::path source = image(m, {{lba, 1, 10, 1, 0xFF}}, g, "sync");
      expect_lost(source, {"ED00.BMP"},
                  "sector " + std::to_string(lba) +
                      " is damaged: it does not begin with a sector's sync bytes");
    }
  }
}

}  // namespace
