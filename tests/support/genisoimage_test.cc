// The images the tests build with genisoimage: the same bytes on every run, so that damage
// placed by position always lands on the same structure.
#include "genisoimage.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Sleeps into the next second of the wall clock, which genisoimage writes into the volume.
void next_second() {
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                std::chrono::milliseconds(50));
}

// Everything in dir and dir itself dated now, as a test that has just written them finds them.
void touch_tree(const fs::path& dir) {
  const fs::file_time_type now = fs::file_time_type::clock::now();
  for (const auto& e : fs::recursive_directory_iterator(dir)) fs::last_write_time(e.path(), now);
  fs::last_write_time(dir, now);
}

// TZ set to zone (unset for nullopt) while the object lives, then as it was.
class time_zone {
 public:
  explicit time_zone(std::optional<std::string> zone) {
    if (const char* z = std::getenv("TZ")) old_ = z;
    set(zone);
  }
  ~time_zone() { set(old_); }
  time_zone(const time_zone&) = delete;
  time_zone& operator=(const time_zone&) = delete;

 private:
  static void set(const std::optional<std::string>& zone) {
    if (zone) {
      ::setenv("TZ", zone->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  std::optional<std::string> old_;
};

// The image of the same files made twice, in different seconds, with their times and the time
// zone changed in between.
TEST(make_iso_test, makes_the_same_bytes_at_another_time_and_in_another_zone) {
  scratch_dir dir;
  fs::create_directories(dir.path / "files/SUB");
  write_file(dir.path / "files/FIL_GRP.VDD", numbered(100000));
  write_file(dir.path / "files/SUB/X.DAT", bytes{1, 2, 3});
  bytes first;
  {
    time_zone utc("UTC0");
    if (!make_iso(dir.path / "files", dir.path / "first.iso"))
      GTEST_SKIP() << "genisoimage is not installed (Debian package genisoimage)";
    first = read_file(dir.path / "first.iso");
  }
  next_second();
  touch_tree(dir.path / "files");
  {
    time_zone tokyo("JST-9");
    ASSERT_TRUE(make_iso(dir.path / "files", dir.path / "second.iso"));
  }
  const bytes second = read_file(dir.path / "second.iso");
  ASSERT_GT(first.size(), 17u * 2048);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(first[i], second[i]) << "byte " << i << " of sector " << i / 2048;
}

// The sample disc as the process tests put it: written anew into another folder and imaged
// a second later, it is the same image.
TEST(make_iso_test, puts_the_same_sample_disc_on_every_run) {
  scratch_dir a, b;
  if (!put_sample_disc(a.path))
    GTEST_SKIP() << "genisoimage is not installed (Debian package genisoimage)";
  next_second();
  ASSERT_TRUE(put_sample_disc(b.path));
  const bytes first = read_file(a.path / "disc.iso"), second = read_file(b.path / "disc.iso");
  ASSERT_GT(first.size(), 17u * 2048);
  EXPECT_TRUE(first == second) << "the images differ";
}

}  // namespace
