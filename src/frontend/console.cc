/*
 * Passes strings to stdout through fputs, which adds no newline.
 */
#include "frontend/console.h"

#include <cstdio>

void con_puts(const char* s) {
  std::fputs(s, stdout);
}

void con_jp(const jp_text& t) {
  std::fputs(t.cp932, stdout);
}
