// The command line: quarrenfold-extract [OPTIONS] [SOURCE...].
#pragma once

#include <string>
#include <vector>

struct options {
  bool help = false;
  bool version = false;
  bool png = false;
  bool list = false;   // -l, --list: say what a run would write, and write nothing
  bool quiet = false;  // -q, --quiet: no banner, no "done >" lines
  bool alpha = false;  // --alpha: transparent PNG colours; only with --png
  std::string output;  // -o DIR, --output DIR: where the pictures go ("" the working folder)
  // Each a drive letter, a folder, a disc image or a device, in the order given (none: ask).
  std::vector<std::string> sources;
  std::string problem;  // what is wrong with the command line ("" when nothing is)
};

// Reads the arguments after the program's name. "--" ends the options, so a SOURCE may
// begin with '-'. Never fails: what it cannot take is said in problem, also --alpha without
// --png, which would otherwise be ignored without a word.
options options_parse(int argc, const char* const* argv);

// Whether a SOURCE is a drive letter ("D" or "D:", either case) rather than a path.
bool options_drive_letter(const std::string& source);
