// The tool's entry point: the command line, banner, drive prompt or SOURCE, directory load,
// the extraction passes in their fixed order, exit status.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "base/win32.h"
#endif

#include "archive/vdd.h"
#include "base/ascii.h"
#include "base/console.h"
#include "base/errormes.h"
#include "base/paths.h"
#include "base/version.h"
#include "bitmap/palette.h"
#include "bitmap/publish.h"
#include "bitmap/writer.h"
#include "disc/disc_image.h"
#include "disc/drive.h"
#include "frontend/banner.h"
#include "frontend/options.h"
#include "passes/passes.h"

namespace {

namespace fs = std::filesystem;

constexpr char usage_line[] =
    "usage: quarrenfold-extract [-o DIR] [--png [--alpha]] [-l] [-q] [SOURCE]\n";

constexpr char help_text[] =
    "Extracts the pictures of the PlayStation game Quarrenfold from its disc as indexed\n"
    "BMP (or PNG) files.\n"
    "\n"
    "SOURCE is where the disc is:\n"
    "  D, D:          a drive letter (on Linux: the disc named by QUARRENFOLD_DRIVE_D)\n"
    "  FOLDER         a folder that stands for the disc's root (a mounted disc, a copy)\n"
    "  IMAGE          a disc image: .iso, .bin, .img, a .cue sheet with its .bin, or a\n"
    "                 .chd (where this build reads CHD files)\n"
    "  DEVICE         an optical drive, such as /dev/sr0\n"
    "Without a SOURCE the tool asks for the drive letter.\n"
    "\n"
    "Text to a file or a pipe is in the locale's encoding (UTF-8 or code page 932) when a\n"
    "SOURCE or --help, --version or --list is given, and in code page 932 at the prompt;\n"
    "QUARRENFOLD_TEXT=utf-8 or QUARRENFOLD_TEXT=cp932 chooses.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR  write the pictures into DIR (made if missing), not the working folder\n"
    "      --png         write indexed PNG files (NAME.PNG) instead of BMP files\n"
    "      --alpha       with --png: transparent where the game's colour is 0x0000\n"
    "  -l, --list        list what the disc holds and a run would write, writing nothing\n"
    "  -q, --quiet       no banner and no \"done >\" lines; messages and the summary stay\n"
    "  -h, --help        show this text\n"
    "      --version     show the version\n"
    "\n";

constexpr char exit_text[] =
    "\n"
    "Exit status: 0 when every picture was extracted; 255 (-1) when a pass failed, a read of\n"
    "the disc failed, or the console text could not be written; 2 for a wrong command line.\n";

// Every message the tool may print after "Error!  ", each with what it means.
void print_messages() {
  con_puts("Messages, each after \"Error!  \":\n");
  for (const err_text& e : err_table()) {
    con_puts("  ");
    con_jp(e.text);
    if (e.code != err_drive) con_puts("NAME\n");
    con_puts("      ");
    con_puts(e.english);
    if (e.usual != nullptr) {
      con_puts(": ");
      con_puts(e.usual);
    }
    con_puts("\n");
  }
}

// The drive root of a SOURCE: "D:\" for a drive letter, else the path with a separator
// after it, so that the archives' paths are the user's own.
std::string source_root(const std::string& source) {
  if (options_drive_letter(source)) return std::string(1, source[0]) + ":\\";
  const char last = source.back();
  if (last == path_separator || last == '/') return source;
  return source + path_separator;
}

// Whether the tool has a console of its own: started from Explorer (a double-click or a
// file dropped onto it), the window closes as soon as the tool ends.
bool own_console() {
#ifdef _WIN32
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
#else
  return false;
#endif
}

// The folder beside a SOURCE dropped onto the program, named after it.
std::string beside(const std::string& source) {
  std::error_code ec;
  const fs::path p = fs::absolute(path_of(source), ec);
  if (fs::is_directory(p, ec)) {
    return path_text(p.parent_path() / path_of(path_text(p.filename()) + " pictures"));
  }
  return path_text(p.parent_path() / p.stem());
}

// The run on the disc behind root, opened once for all the passes.
std::int32_t extract(std::string_view root, const pic_dest& dest) {
  drive d = drive_open(root);
  if (vdd_loaddir(d) != 0) return -1;
  if (dest.tally != nullptr) dest.tally->ran = true;
  pal0_flag = 0;
  // Every pass runs whatever the earlier ones returned.
  std::int32_t result = ext_face(d, dest);
  result |= ext_demo(d, dest);
  result |= ext_ending(d, dest);
  result |= ext_bg(d, dest);
  // A read that failed on the disc cost pictures, whatever the passes made of it.
  if (vdd_dir.read_failed) result = -1;
  vdd_closedir();
  return result;
}

// The run without a SOURCE: banner, prompt, one answer line, as the tool has always run.
std::int32_t ask_and_extract(const pic_dest& dest) {
  print_banner(!dest.quiet);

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
  return extract(root, dest);
}

// "1 picture" or "43 pictures".
std::string pictures(std::uint32_t n) {
  return std::to_string(n) + (n == 1 ? " picture" : " pictures");
}

// The closing lines: what the run wrote and where, and what it could not extract and why.
// (Built by appending: GCC 12 warns wrongly of "literal" + std::string, bug 105329.)
void print_summary(const pic_tally& t, const pic_dest& dest, std::int32_t result) {
  // Set apart from the lines before it, where there are any.
  std::string s = dest.quiet ? "" : "\n";
  s += pictures(t.written);
  s += dest.list ? " would be written into " : " written into ";
  s += dest.folder.empty() ? std::string("the current folder") : dest.folder;
  s += ".\n";
  const bool unread = t.unread > 0 || t.left_out || vdd_dir.read_failed;
  if (t.unread > 0) {
    s += pictures(t.unread);
    s += " could not be read";
    if (t.left_out) s += ", and more were left out for them";
  } else if (unread) {
    s += "some pictures could not be read";
  }
  if (unread) s += ": run again after cleaning the disc\n";
  if (t.failed > 0) {
    s += pictures(t.failed);
    s += " could not be written: see the messages above\n";
  }
  if (result != 0 && !unread && t.failed == 0) {
    s += "not every picture could be extracted: see the messages above\n";
  }
  con_text(s.c_str());
}

std::int32_t run(const options& o) {
  std::string output = o.output;
  const bool pause = own_console();
  if (output.empty() && pause && !o.source.empty() && !options_drive_letter(o.source)) {
    output = beside(o.source);
  }
  // With a SOURCE, messages name what the user gave and say why where the tool knows it,
  // from the first one on.
  if (!o.source.empty()) con_set_notes(true);
  // A listing writes nothing, and makes no folder.
  if (!output.empty() && !o.list) {
    std::error_code made, is_dir;
    fs::create_directories(path_of(output), made);
    if (!fs::is_directory(path_of(output), is_dir)) {
      print_title();
      std::error_code there;
      std::string why = "the output folder cannot be made: ";
      if (fs::exists(path_of(output), there)) {
        why += "a file has that name";
      } else {
        why += made ? made.message() : "it is no folder";
      }
      return errormes(err_write, output.c_str(), why.c_str());
    }
  }
  pic_tally tally;
  pic_dest dest{output, o.png, o.alpha};
  dest.quiet = o.quiet;
  dest.list = o.list;
  dest.tally = &tally;

  std::int32_t result;
  if (o.source.empty()) {
    result = ask_and_extract(dest);
  } else {
    if (!o.quiet) print_title();
    result = extract(source_root(o.source), dest);
  }
  // For a reader, not for a file or a pipe of the run without a SOURCE; and only where the
  // run got as far as the pictures: before that, its message says all there is.
  if (con_notes() && tally.ran) print_summary(tally, dest, result);
  if (pause) {
    con_puts("\nPress Enter to close this window.\n");
    std::fflush(stdout);
    for (int ch = std::getchar(); ch != '\n' && ch != EOF; ch = std::getchar()) {
    }
  }
  return result;
}

int tool_main(int argc, const char* const* argv) {
  const options o = options_parse(argc, argv);
  if (!o.problem.empty()) {
    std::fprintf(stderr, "quarrenfold-extract: %s\n%sTry 'quarrenfold-extract --help'.\n",
                 o.problem.c_str(), usage_line);
    return 2;
  }
  // A reader who asked for the tool's own text gets it in the locale's encoding.
  con_init(o.help || o.version || o.list || !o.source.empty());
  if (o.help) {
    con_puts(usage_line);
    con_puts("\n");
    con_puts(help_text);
    print_messages();
    con_puts(exit_text);
    return con_close(0);
  }
  if (o.version) {
    con_puts("quarrenfold-extract ");
    con_puts(qf_version);
    con_puts("\nreads: ");
    con_puts(image_forms().c_str());
    con_puts("\n");
    return con_close(0);
  }
  pub_init();
  // Whatever the run returned, it failed when its console text could not be written.
  return con_close(run(o));
}

}  // namespace

#ifdef _WIN32
// The arguments as Windows has them, in UTF-16, so that a path outside the system's code page
// (a Japanese user name, a file dropped from such a folder) arrives whole, as UTF-8.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
    a.resize(std::strlen(a.c_str()));
    args.push_back(std::move(a));
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return tool_main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return tool_main(argc, argv);
}
#endif
