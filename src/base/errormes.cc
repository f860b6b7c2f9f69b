/*
 * Turns a numeric error code into a Japanese message on standard output and, when notes are on, an
 * English explanation in parentheses after it. One constant table pairs each listed code with its
 * message, its English meaning and sometimes a usual cause. The message is printed first, from the
 * code and a name, and the note is then looked up in the same table. Codes at or above
 * err_reported pass through silently, and a printed error comes back as err_reported, so a result
 * handed on through several callers is printed once.
 */
#include "base/errormes.h"

#include <array>
#include <cstdio>

namespace {

// The byte strings are code page 932; the UTF-8 beside each is what a test decodes them to.
// ASCII tails stand in literals of their own so that no hex escape swallows a letter.
constexpr std::array<err_text, 9> table{{
    {
        err_drive,
        {"\x83\x68\x83\x89\x83\x43\x83\x75\x82\xaa\x96\xb3\x8c\xf8\x82\xc5\x82\xb7\x81\x42"
         "\n",
         "ドライブが無効です。\n"},
        "the drive letter is not valid",
        nullptr,
    },
    {
        err_not_found,
        {"\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9"
         "\x82\xf1\x81\x42"
         "> ",
         "ファイルが見つかりません。> "},
        "file not found",
        nullptr,
    },
    {
        err_unsupported,
        {"\x82\xb1\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd\x94\xf1\x91\xce\x89\x9e\x82\xc5"
         "\x82\xb7\x81\x42"
         "> ",
         "このファイルは非対応です。> "},
        "this file is not supported (not the game's archive, or damaged)",
        nullptr,
    },
    {
        err_argument,
        {"\x95\x73\x90\xb3\x82\xc8\x88\xf8\x90\x94\x82\xaa\x93\xfc\x97\xcd\x82\xb3\x82\xea\x82\xdc"
         "\x82\xb5\x82\xbd\x81\x42"
         "in ",
         "不正な引数が入力されました。in "},
        "invalid argument",
        nullptr,
    },
    {
        err_memory,
        {"\x83\x81\x83\x82\x83\x8a\x82\xaa\x8a\x6d\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"
         "\x81\x42"
         "in ",
         "メモリが確保できません。in "},
        "out of memory",
        nullptr,
    },
    {
        err_reference,
        {"\x8e\x51\x8f\xc6\x88\xca\x92\x75\x82\xaa\x90\xb3\x82\xb5\x82\xad\x82\xa0\x82\xe8\x82\xdc"
         "\x82\xb9\x82\xf1\x81\x42"
         "in ",
         "参照位置が正しくありません。in "},
        "damaged compressed data: a reference before its start",
        nullptr,
    },
    {
        err_overrun,
        {"\x83\x66\x81\x5b\x83\x5e\x97\xcc\x88\xe6\x82\xf0\x92\xb4\x82\xa6\x82\xdc\x82\xb5\x82\xbd"
         "\x81\x42"
         "in ",
         "データ領域を超えました。in "},
        "damaged data: it runs past its area",
        nullptr,
    },
    {
        err_read,
        {"\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8"
         "\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42"
         "in ",
         "ファイルの読み込みに失敗しました。in "},
        "reading the file failed",
        "a bad sector or a failing drive",
    },
    {
        err_write,
        {"\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8"
         "\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42"
         "in ",
         "ファイルの書き込みに失敗しました。in "},
        "writing the file failed",
        "the disk may be full or not writable",
    },
}};
// print_message takes the drive text from table[0] without a search, so that entry must stay
// first.
static_assert(table[0].code == err_drive);

// Codes of -200 and below that the table does not list.
constexpr jp_text unlisted{"in ", "in "};

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run.
std::span<const err_text> err_table() {
  return table;
}

namespace {

// The message of code as the table has it.
std::int32_t print_message(std::int32_t code, const char* name) {
  con_puts("Error!  ");
  if (code >= -199) {
    // Codes from -199 to -2 carry no name; all but the drive code leave the prefix alone.
    if (code == err_drive) con_jp(table[0].text);
    return err_reported;
  }
  // A missing name is itself reported as a bad argument; the name passed here is not null, so the
  // recursion goes no deeper.
  if (name == nullptr) return errormes(err_argument, "errormes");
  const jp_text* text = &unlisted;
  for (const err_text& e : table) {
    if (e.code == code) text = &e.text;
  }
  // The table's texts for named codes end in "> " or "in ", so the name completes the same line.
  con_jp(*text);
  con_text(name);
  con_puts("\n");
  return err_reported;
}

}  // namespace

// Prints nothing while notes are off, which keeps redirected output to the messages alone.
void errnote(const std::string& text) {
  if (!con_notes()) return;
  con_puts("  (");
  con_text(text.c_str());
  con_puts(")\n");
}

// Stops at max bytes or at a NUL, whichever comes first, so a fixed-width field without a
// terminator can be passed. A backslash is escaped too, as \x5C, so that one in the result always
// begins an escape.
std::string note_name(const char* name, std::size_t max) {
  std::string s;
  for (std::size_t i = 0; i < max && name[i] != '\0'; ++i) {
    // Through a signed char, a byte such as 0x83 would be negative and would print as FFFFFF83
    // instead of 83.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      // Room for the backslash, the x, two digits and the closing NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

std::int32_t errormes(std::int32_t code, const char* name) {
  return errormes(code, name, nullptr);
}

std::int32_t errormes(std::int32_t code, const char* name, const char* cause) {
  // Not an error still to be printed: the code goes back unchanged and nothing is written.
  if (code >= err_reported) return code;
  const std::int32_t r = print_message(code, name);
  if (!con_notes()) return r;
  const char* meaning = nullptr;
  for (const err_text& e : table) {
    if (e.code != code) continue;
    meaning = e.english;
    // The caller's cause, being more specific, wins over the table's usual one.
    if (cause == nullptr) cause = e.usual;
  }
  // An unlisted code without a cause has nothing to explain, so no empty parentheses appear.
  if (meaning == nullptr && cause == nullptr) return r;
  con_puts("  (");
  if (meaning != nullptr) con_puts(meaning);
  // The colon stands only between two parts: err_read without a caller's cause gives "(reading the
  // file failed: a bad sector or a failing drive)".
  if (meaning != nullptr && cause != nullptr) con_puts(": ");
  // Unlike the table's plain ASCII meaning, a cause may hold text from a caller, so it goes
  // through the escaping of con_text.
  if (cause != nullptr) con_text(cause);
  con_puts(")\n");
  return r;
}
