// A disc in memory on drive T and a scratch working directory for the files a pass writes,
// for running one pass in the test process.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "archive/vdd.h"
#include "bitmap/palette.h"
#include "bitmap/writer.h"
#include "harness.h"
#include "memory_disc.h"
#include "pictures.h"
#include "sample_disc.h"

class disc_test : public testing::Test {
 protected:
  void SetUp() override {
    old = std::filesystem::current_path();
    std::filesystem::current_path(out.path);
    pal0_flag = 0;
  }
  void TearDown() override {
    vdd_closedir();
    std::filesystem::current_path(old);
    pal0_flag = 0;
  }
  // FIL_SEQ.VDD of the sample disc, less the sequence files named.
  void put_seq(const std::vector<std::string>& without = {}) {
    std::vector<sample_entry> kept;
    for (const sample_entry& e : sample.seq) {
      if (std::find(without.begin(), without.end(), e.name) == without.end()) kept.push_back(e);
    }
    disc.files["FIL_SEQ.VDD"] = sample_archive(kept);
  }
  void put_grp(const std::vector<vdd_item>& items) { disc.files["FIL_GRP.VDD"] = vdd_build(items); }
  // Loads the directory and runs the pass; returns its result, with what it printed.
  std::int32_t run(std::int32_t (*pass)(drive&, const pic_dest&), std::string& printed) {
    std::int32_t r = -9;
    printed = capture_stdout([&] {
      EXPECT_EQ(vdd_loaddir(t), 0);
      r = pass(t, dest);
    });
    return r;
  }
  const bytes& seq(const char* name) const { return sample_find(sample.seq, name).data; }
  // Every file in the working directory, sorted.
  std::vector<std::string> files() const { return file_names(out.path); }

  const sample_disc sample = make_sample_disc();
  memory_disc disc;
  drive t = letter_drive('T', memory_drive(disc));
  const pic_dest dest;  // the working folder, as BMP files
  scratch_dir out;
  std::filesystem::path old;
};
