// The one place where an error code becomes a console message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/console.h"

// Error codes of the tool. 0 and positive values are successes (often a byte count); -1 is a
// failure that has already been reported or is meant to stay silent.
constexpr std::int32_t err_reported = -1;
constexpr std::int32_t err_drive = -105;
constexpr std::int32_t err_not_found = -201;
constexpr std::int32_t err_unsupported = -202;
constexpr std::int32_t err_argument = -501;
constexpr std::int32_t err_memory = -503;
constexpr std::int32_t err_reference = -504;
constexpr std::int32_t err_overrun = -505;
constexpr std::int32_t err_read = -601;
constexpr std::int32_t err_write = -602;

// One row of the message table: what follows "Error!  " for a code. For every code but the
// drive code the name handed to errormes follows the text, then a newline.
struct err_text {
  std::int32_t code;
  jp_text text;
  const char* english;  // what it means, for the note that may follow it
  const char* usual;    // the usual cause, where the note has none of its own, or nullptr
};

// The message table, in code order, for the tests that check every byte string.
std::span<const err_text> err_table();

// Returns code unchanged, printing nothing, when it is -1 or greater. Otherwise prints
// "Error!  " and the message of code (name inserted for codes of -200 and below) and returns
// -1. A code of -200 or below without a name is itself reported as -501 in "errormes".
std::int32_t errormes(std::int32_t code, const char* name);

// The same, and where notes are on (con_notes), a line after the message that says in
// English what it means, and cause where one is given, else the usual cause where the code
// has one: "  (file not found: no such file or folder)".
std::int32_t errormes(std::int32_t code, const char* name, const char* cause);

// Where notes are on, a note of its own in the form of the line after a message:
// "  (text)". For what the tool leaves out without a message.
void errnote(const std::string& text);

// The bytes of a name as a note may show them: printable ASCII as it is, every other byte
// as \xNN, so that no byte from a disc reaches the terminal as a control.
std::string note_name(const char* name, std::size_t max);
