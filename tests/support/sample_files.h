// The files a run on the sample disc writes, in order: what the rules of each family make
// of the sample disc's entries (listed in the sample disc's source).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

inline const std::vector<std::string>& sample_files() {
  static const std::vector<std::string> files = {
      // faces: a full sheet, one of two pictures, one of one
      "F_KAI_0.BMP", "F_KAI_1.BMP", "F_KAI_2.BMP", "F_KAI_3.BMP", "F_KAI_4.BMP", "F_KAI_5.BMP",
      "F_RIN_0.BMP", "F_RIN_1.BMP", "F_MOA_0.BMP",
      // demo pictures in directory order
      "OP00.BMP", "OP01.BMP", "OP02.BMP", "ED00.BMP", "OP03.BMP", "OP04.BMP", "OP05.BMP",
      "ED01.BMP", "ED02.BMP",
      // boards 0, 2 and 8 with their second halves, then the ending pictures
      "BOARD0_0.BMP", "BOARD1_1.BMP", "BOARD2_2.BMP", "BOARD2_6.BMP", "BOARD3_3.BMP",
      "BOARD3_4.BMP", "BOARD3_6.BMP", "BOARD8_8.BMP", "BOARD8_6.BMP", "TRUTH0.BMP", "TRUTH1.BMP",
      "TRUTH2.BMP", "TRUTH3.BMP",
      // map, save, select group, titles, rankings
      "WORLDU.BMP", "SAVEBG.BMP", "SELEBG.BMP", "SELCUR1.BMP", "SELCUR2.BMP", "SELCUR3.BMP",
      "TTL_BG.BMP", "TTL_LOGO.BMP", "TTL_PUSH.BMP", "RANK2.BMP", "RANK_B.BMP", "RANK_F.BMP"};
  return files;
}

// The files of the sample disc's run from index a up to b.
inline std::vector<std::string> files_from(std::size_t a, std::size_t b) {
  const auto& all = sample_files();
  return {all.begin() + static_cast<std::ptrdiff_t>(a),
          all.begin() + static_cast<std::ptrdiff_t>(b)};
}

// Where file stands in the run's order.
inline std::size_t index_of(const std::string& file) {
  const auto& all = sample_files();
  return static_cast<std::size_t>(std::find(all.begin(), all.end(), file) - all.begin());
}
