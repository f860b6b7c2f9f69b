/*
 * Writes the title and the drive prompt to stdout piece by piece.
 */
#include "frontend/banner.h"

#include <cstdio>

#include "base/version.h"

// Hex escapes keep the written bytes independent of the source file's encoding.
const jp_text drive_prompt{
    "\x83\x51\x81\x5b\x83\x80\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xaa\x93\xfc\x82\xc1\x82\xc4"
    "\x82\xa2\x82\xe9\x83\x68\x83\x89\x83\x43\x83\x75\x96\xbc\x82\xf0\x93\xfc\x97\xcd\x82\xb5"
    "\x82\xc4\x89\xba\x82\xb3\x82\xa2\x81\x42"
    "\n",
    "ゲームディスクが入っているドライブ名を入力して下さい。\n"};

void print_title() {
  con_puts("Quarrenfold -PlayStation-  Image Extractor v");
  con_puts(qf_version);
  con_puts("\n");
  con_puts("Free software for archiving your own disc; the pictures belong to their owners.\n\n");
}

void print_banner(bool title) {
  if (title) print_title();
  con_jp(drive_prompt);
  con_puts("drive letter >");
  // No newline ends the prompt, so line-buffered output could hold it back.
  std::fflush(stdout);
}
