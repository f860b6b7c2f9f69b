// Process tests that hold the tool's runs on forms of the sample disc to one reference run:
// the same output, the same files byte for byte, or, from a damaged image, a read error
// that leaves out some pictures and never writes a wrong one.
#pragma once

#include <filesystem>
#include <string>

#include "genisoimage.h"
#include "harness.h"
#include "sample_files.h"
#include "vdd_builder.h"

// The tool's run on source, writing into out, which is also its working folder.
tool_run run_on(const std::filesystem::path& source, const std::filesystem::path& out);

// Every picture written is the reference's picture of that name, byte for byte.
void expect_only_reference_pictures(const tree& written, const tree& reference);

// The run on source is the reference run: exit status 0, the same output before the
// summary, the summary of all the sample disc's pictures, the same files.
void expect_reference_run(const std::filesystem::path& source, const tool_run& reference,
                          const tree& reference_files);

// The run on a damaged image: a read error with its message (and says, where given) and exit
// status 255, some pictures written and not all, and each one written the reference's.
void expect_read_error(const std::filesystem::path& source, const tree& reference_files,
                       const std::string& says = {});

// A suite of such tests: the sample disc put once, for all its tests, into a scratch folder
// root, and the reference run taken there. Suite is the fixture that derives from it, so that
// each suite keeps its own.
template <typename Suite>
class reference_run_test : public testing::Test {
 protected:
  // Puts the sample disc into a fresh root: its folder root/disc and its image root/disc.iso,
  // read into iso. False where genisoimage cannot make the image: the suite is skipped.
  static bool put_disc() {
    root = new scratch_dir;
    if (!put_sample_disc(root->path)) return false;
    iso = read_file(root->path / "disc.iso");
    return true;
  }
  // Takes the run on source as the reference; the suite's tests run from then on.
  static void take_reference(const std::filesystem::path& source) {
    scratch_dir out;
    reference = run_on(source, out.path);
    reference_files = files_in(out.path);
    ready = true;
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  void SetUp() override {
    if (!ready) GTEST_SKIP() << why;
    ASSERT_EQ(reference.status, 0) << reference.out;
    ASSERT_EQ(reference_files.size(), sample_files().size());
  }

  // Writes b as root/name, in the folders name gives; returns its path.
  static std::filesystem::path put(const std::string& name, const bytes& b) {
    return put_file(root->path, name, b);
  }
  static std::filesystem::path put_text(const std::string& name, const std::string& text) {
    return put(name, bytes(text.begin(), text.end()));
  }
  static void expect_reference(const std::filesystem::path& source) {
    expect_reference_run(source, reference, reference_files);
  }

  static inline scratch_dir* root = nullptr;
  static inline bool ready = false;
  // Why the suite is skipped where it is not ready.
  static inline std::string why = "genisoimage is not installed (Debian package genisoimage)";
  static inline bytes iso;
  static inline tool_run reference{};
  static inline tree reference_files;
};
