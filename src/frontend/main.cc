// The tool's entry point: banner, drive prompt, directory load, the extraction passes in
// their fixed order, exit status.
#include <cstdint>
#include <cstdio>

#include "archive/vdd.h"
#include "base/ascii.h"
#include "base/console.h"
#include "base/errormes.h"
#include "bitmap/bmp.h"
#include "bitmap/palette.h"
#include "frontend/banner.h"
#include "passes/passes.h"

namespace {

std::int32_t run() {
  print_banner();

  const int answer = std::getchar();
  // Only the first character counts. The rest of its line is discarded, and when the answer
  // was the newline of an empty line, that means the whole next line too.
  int c;
  do {
    c = std::getchar();
  } while (c != '\n' && c != EOF);
  con_puts("\n");

  if (!ascii_letter(answer)) return errormes(err_drive, nullptr);

  const char root[4] = {static_cast<char>(answer), ':', '\\', '\0'};
  if (vdd_loaddir(root) != 0) return -1;

  pal0_flag = 0;
  // Every pass runs whatever the earlier ones returned.
  std::int32_t result = ext_face(root);
  result |= ext_demo(root);
  result |= ext_ending(root);
  result |= ext_bg(root);
  // A read that failed on the disc cost pictures, whatever the passes made of it.
  if (vdd_dir.read_failed) result = -1;
  vdd_closedir();
  return result;
}

}  // namespace

int main() {
  con_init();
  bmp_init();
  // Whatever the run returned, it failed when its console text could not be written.
  return con_close(run());
}
