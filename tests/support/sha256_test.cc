// The digests of FIPS 180-4's examples and of lengths around a block's padding, against
// sha256sum where it is installed.
#include "sha256.h"

#include <cstdlib>

#include "harness.h"
#include "vdd_builder.h"

namespace {

std::vector<std::uint8_t> text(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(sha256_test, gives_the_digests_of_the_standards_examples) {
  EXPECT_EQ(sha256_hex(text("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(text("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding and the 8-byte length in one 64-byte block, so a
  // second is needed.
  EXPECT_EQ(sha256_hex(text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 is 15625 * 64, so the padding fills a block of its own after many full ones.
  EXPECT_EQ(sha256_hex(std::vector<std::uint8_t>(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(sha256_test, agrees_with_sha256sum_around_the_padding) {
  if (!have_command("sha256sum")) GTEST_SKIP() << "sha256sum is not installed (coreutils)";
  scratch_dir dir;
  // 55 bytes plus the 0x80 byte and the length fill one block exactly; 56 spill into a second. 119
  // and 120 are the same pair one block later.
  for (const std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> data = numbered(n, 3);
    write_file(dir.path / "data", data);
    const std::string cmd =
        "sha256sum '" + (dir.path / "data").string() + "' > '" + (dir.path / "sum").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<std::uint8_t> sum = read_file(dir.path / "sum");
    ASSERT_GE(sum.size(), 64u);
    // sha256sum prints the file's name after the digest, so only the first 64 characters are
    // compared.
    EXPECT_EQ(sha256_hex(data), std::string(sum.begin(), sum.begin() + 64));
  }
}

}  // namespace
