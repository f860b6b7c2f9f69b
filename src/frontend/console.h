// Console output. Every text of the tool goes to standard output; the Japanese ones are
// kept in two encodings side by side, the code page 932 bytes that are written and the
// readable UTF-8 text they must decode to.
#pragma once

struct jp_text {
  const char* cp932;
  const char* utf8;
};

// Writes an ASCII text (or any bytes) unchanged.
void con_puts(const char* s);

// Writes a Japanese text as its code page 932 bytes.
void con_jp(const jp_text& t);
