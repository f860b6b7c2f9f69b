// Console output. Every text of the tool goes to standard output; the Japanese ones are
// kept in two encodings side by side, the code page 932 bytes and the readable UTF-8 text
// they must decode to.
//
// Where standard output is a file or a pipe, the run without a SOURCE writes the code page
// 932 bytes, as it always has; for a reader who asked for text of the tool's own (a SOURCE,
// --help, --version, --list) the text follows the locale: UTF-8 under a UTF-8 locale (on
// Windows, a system code page of UTF-8), code page 932 otherwise. The environment variable
// QUARRENFOLD_TEXT, "utf-8" or "cp932", overrides both. On a console or terminal the text
// is made readable: on a Windows console every text is written as UTF-16 (WriteConsoleW),
// converted from its code page 932 bytes, and the console's code page is left alone; on a
// POSIX terminal the locale decides, as it does for the reader's pipes, unless
// QUARRENFOLD_TEXT says otherwise.
#pragma once

#include <string>

struct jp_text {
  const char* cp932;
  const char* utf8;
};

// Looks at standard output and the locale once, before anything is printed; follow_locale
// for the reader's text above. On
// POSIX systems a standard descriptor that is closed is taken by /dev/null, so that no file
// the tool opens can become standard output; a closed standard output then counts as
// lost. A reader that goes away makes writes fail instead of ending the process.
void con_init(bool follow_locale = false);

// Flushes standard output. Returns status, or -1 when any console text could not be
// written (standard output closed, full or gone).
int con_close(int status);

// Whether messages are followed by a note in English (see errormes): on a terminal or
// console, or where the program turns notes on; never otherwise, so the bytes written to a
// file or a pipe stay those of the messages alone.
bool con_notes();
void con_set_notes(bool on);

// Writes an ASCII text (or any bytes) unchanged.
void con_puts(const char* s);

// Writes text that comes from outside the tool (a path, a name from a disc, the system's
// words) so that a line never mixes two encodings nor carries a control: in the UTF-8 the
// tool writes, valid UTF-8 as it is; in code page 932, ASCII as it is; every other byte, and
// every control but the newline, as \xNN.
void con_text(const char* s);

// The same text as con_text would write it, without writing it.
std::string con_shown(const char* s);

// Writes a Japanese text in the encoding chosen by con_init (code page 932 before it).
void con_jp(const jp_text& t);
