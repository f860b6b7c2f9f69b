/*
 * Reads the arguments from left to right in one pass, filling an options value, and then tests the
 * one rule that joins two options. The first problem ends the pass, so the other fields then hold
 * just what came before it. options_drive_letter is a separate test on one SOURCE.
 */
#include "frontend/options.h"

#include "base/ascii.h"

options options_parse(int argc, const char* const* argv) {
  options o;
  bool only_sources = false;
  for (int i = 1; i < argc && o.problem.empty(); ++i) {
    const std::string a = argv[i];
    if (!only_sources && a == "--") {
      only_sources = true;
    } else if (!only_sources && (a == "-h" || a == "--help")) {
      o.help = true;
    } else if (!only_sources && a == "--version") {
      o.version = true;
    } else if (!only_sources && a == "--png") {
      o.png = true;
    } else if (!only_sources && (a == "-l" || a == "--list")) {
      o.list = true;
    } else if (!only_sources && (a == "-q" || a == "--quiet")) {
      o.quiet = true;
    } else if (!only_sources && a == "--alpha") {
      o.alpha = true;
    } else if (!only_sources && (a == "-o" || a == "--output")) {
      // The next argument is taken as it stands, so "-o --png" names a folder "--png".
      if (i + 1 == argc || argv[i + 1][0] == '\0') {
        o.problem = a + " needs a folder";
      } else {
        o.output = argv[++i];
      }
    } else if (!only_sources && a.rfind("--output=", 0) == 0 && a.size() > 9) {
      o.output = a.substr(9);
    } else if (!only_sources && a.rfind("-o", 0) == 0 && a.size() > 2) {
      o.output = a.substr(2);  // -oDIR, as getopt has it
    } else if (!only_sources && a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short to come here and is taken as a SOURCE.
      o.problem = "unknown option " + a;
    } else if (a.empty()) {
      o.problem = "an empty SOURCE";
    } else {
      o.sources.push_back(a);
    }
  }
  // Tested after the loop, so --alpha may come before --png.
  if (o.problem.empty() && o.alpha && !o.png) {
    o.problem = "--alpha needs --png: a BMP file has no transparent colours";
  }
  return o;
}

bool options_drive_letter(const std::string& source) {
  return (source.size() == 1 || (source.size() == 2 && source[1] == ':')) &&
         ascii_letter(static_cast<unsigned char>(source[0]));
}
