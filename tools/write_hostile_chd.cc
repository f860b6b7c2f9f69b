// Writes CHD files whose numbers claim far more than the file holds, or lie far past its
// end, each around a small disc of a few CNX-packed entries of the sample disc, into a
// directory, one NAME.chd each, and prints a line for each: its name and why a reader
// should refuse it ("reads" where it should read the disc), for bench/hostile_chd.sh.
//
//   hostile-chd DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "chd_builder.h"
#include "iso_builder.h"
#include "sample_disc.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs("usage: hostile-chd DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const sample_disc sample = make_sample_disc();
  std::vector<vdd_item> grp;
  for (const char* name : {"F_MOA.TIM", "OP00.TIM", "ED01.TIM", "BOARD2.SCR", "TRUTH0.TIM",
                           "TRUTH3.BTX", "TTL_PUSH.TIM"}) {
    grp.push_back({name, cnx_encode(sample_find(sample.grp, name).data)});
  }
  std::vector<vdd_item> seq;
  for (const sample_entry& e : sample.seq) seq.push_back({e.name, cnx_encode(e.data)});
  const bytes iso = iso_build({{"FIL_GRP.VDD", vdd_build(grp)}, {"FIL_SEQ.VDD", vdd_build(seq)}});
  for (const hostile_chd& h : chd_hostile_files(iso)) {
    write_file(dir / (h.name + ".chd"), h.file);
    std::printf("%s\t%s\n", h.name.c_str(), h.cause != nullptr ? h.cause : "reads");
  }
  return 0;
}
