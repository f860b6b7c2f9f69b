/*
 * Runs the tool into a scratch folder and holds its exit status, output and files to a reference
 * run's. run_on supplies the run for both expectations, which differ in what they demand: a
 * complete identical result, or a strict part of it with no altered picture.
 */
#include "reference_run.h"

namespace fs = std::filesystem;

tool_run run_on(const fs::path& source, const fs::path& out) {
  tool_options o;
  o.args = {"-o", out.string(), source.string()};
  o.cwd = out;
  const tool_outcome r = run_tool_with(o);
  EXPECT_FALSE(r.timed_out);
  return r.run;
}

// Pictures missing from written pass here, so a caller that cares about completeness compares the
// counts itself.
void expect_only_reference_pictures(const tree& written, const tree& reference) {
  for (const auto& [name, data] : written) {
    const auto ref = reference.find(name);
    EXPECT_TRUE(ref != reference.end() && ref->second == data) << "a wrong picture " << name;
  }
}

void expect_reference_run(const fs::path& source, const tool_run& reference,
                          const tree& reference_files) {
  scratch_dir out;
  const tool_run r = run_on(source, out.path);
  EXPECT_EQ(r.status, 0) << r.out;
  // The output names the source only in messages, and there are none.
  EXPECT_EQ(without_summary(r.out), without_summary(reference.out));
  // The summary names the output folder, which differs between runs, so it is built afresh instead
  // of taken from the reference.
  EXPECT_EQ(summary_of(r.out), summary(sample_files().size(), out.path.string()));
  EXPECT_TRUE(files_in(out.path) == reference_files) << "the files differ";
}

void expect_read_error(const fs::path& source, const tree& reference_files,
                       const std::string& says) {
  scratch_dir out;
  const tool_run r = run_on(source, out.path);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find(utf8_to_cp932("Error!  ファイルの読み込みに失敗しました。in ")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
  const tree written = files_in(out.path);
  EXPECT_GT(written.size(), 0u) << "the pictures the damage does not touch are there";
  EXPECT_LT(written.size(), reference_files.size()) << "those it touches are not";
  expect_only_reference_pictures(written, reference_files);
}
