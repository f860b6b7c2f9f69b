// The tool's entry point: the command line, banner, drive prompt or SOURCE, directory load,
// the extraction passes in their fixed order, exit status.
#include <algorithm>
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
#include "frontend/where.h"
#include "passes/passes.h"

namespace {

namespace fs = std::filesystem;

constexpr char usage_line[] =
    "usage: quarrenfold-extract [-o DIR] [--png [--alpha]] [-l] [-q] [SOURCE...]\n";

constexpr char help_text[] =
    "Extracts the pictures of the PlayStation game Quarrenfold from its disc as indexed\n"
    "BMP (or PNG) files.\n"
    "\n"
    "SOURCE is where the disc is:\n"
    "  D, D:          a drive letter (on Linux: the disc named by QUARRENFOLD_DRIVE_D)\n"
    "  FOLDER         a folder that stands for the disc's root (a mounted disc, a copy)\n"
    "  IMAGE          a disc image: .iso, .bin, .img, a .cue sheet with its .bin, a .chd\n"
    "                 (where this build reads CHD files), a .pbp (EBOOT.PBP), a .bin.ecm,\n"
    "                 a CloneCD .ccd with its .img, a Media Descriptor .mds with its .mdf,\n"
    "                 or an .m3u playlist of discs (--version lists what this build reads)\n"
    "  DEVICE         an optical drive, such as /dev/sr0\n"
    "Without a SOURCE the tool asks for the drive letter. Several SOURCEs are read in turn,\n"
    "each into a folder of its own named after it: beside it, or in DIR with -o; a cue\n"
    "sheet among them takes the images it names.\n"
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

// The run on the disc of drive d, opened once for all the passes.
std::int32_t extract(drive& d, const pic_dest& dest) {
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
  drive d = drive_open(root);
  return extract(d, dest);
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

// Where the pictures of a SOURCE go.
enum class place : std::uint8_t {
  given,   // the folder the user gave, or the working folder
  inside,  // a folder of its own in the folder the user gave
  beside,  // a folder of its own beside it
};

// The message for a folder that cannot be made.
std::int32_t unmade(const std::string& folder, const std::string& why) {
  std::string text = "the output folder cannot be made: ";
  text += why;
  return errormes(err_write, folder.c_str(), text.c_str());
}

// Makes folder ready for the pictures, unless they are only listed.
std::int32_t ready(const std::string& folder, bool list, std::vector<fs::path>* made) {
  if (folder.empty() || list) return 0;
  std::string why;
  bool file_there;
  return where_make(folder, made, &why, &file_there) == 0 ? 0 : unmade(folder, why);
}

// Chooses the folder for source's pictures on drive d and makes it, saying so where it is
// not where the user would look. Returns 0 with *folder set, or the status of its message.
std::int32_t choose(const std::string& source, place how, const options& o, drive& d,
                    std::vector<std::string>& names, std::string* folder,
                    std::vector<fs::path>* made) {
  if (how == place::given) {
    *folder = o.output;
    return ready(*folder, o.list, made);
  }
  if (how == place::inside) {
    // Two SOURCEs of one name share no folder.
    const std::string name = where_name(source, d.disc->label());
    std::string unique = name;
    for (int k = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++k) {
      unique = name;
      unique += " (" + std::to_string(k) + ")";
    }
    names.push_back(unique);
    *folder = path_text(path_of(o.output) / path_of(unique));
    return ready(*folder, o.list, made);
  }
  *folder = where_beside(source);
  std::string why;
  if (folder->empty()) {
    why = " is the root of a drive";
  } else {
    if (o.list) return 0;
    bool file_there;
    if (where_make(*folder, made, &why, &file_there) == 0) return 0;
    if (file_there) return unmade(*folder, why);
    std::string cause = why;
    why = ": no folder can be made beside it (";
    why += cause;
    why += ")";
  }
  // Nothing beside it takes the pictures: a folder named after the disc does.
  *folder = where_unused(where_pictures(), where_name(source, d.disc->label()));
  if (folder->empty()) return unmade(path_text(where_pictures()), "every name is taken");
  std::string note = source;
  note += why;
  note += o.list ? ": the pictures would go into " : ": the pictures go into ";
  note += *folder;
  note += ".\n";
  con_text(note.c_str());
  return ready(*folder, o.list, made);
}

// The run on one SOURCE, into the folder that how says.
std::int32_t extract_source(const std::string& source, place how, const options& o,
                            std::vector<std::string>& names) {
  drive d = drive_open(source_root(source));
  std::string folder;
  std::vector<fs::path> made;
  std::int32_t result = choose(source, how, o, d, names, &folder, &made);
  if (result != 0) return result;
  pic_tally tally;
  pic_dest dest{folder, o.png, o.alpha};
  dest.quiet = o.quiet;
  dest.list = o.list;
  dest.tally = &tally;
  result = extract(d, dest);
  // Only where the run got as far as the pictures: before that, its message says all there
  // is.
  if (tally.ran) print_summary(tally, dest, result);
  if (tally.written == 0) where_remove_empty(made);
  return result;
}

// The SOURCEs that remain when each cue sheet among them takes the images it names, which
// are read through it.
std::vector<std::string> without_taken(const std::vector<std::string>& sources) {
  std::vector<fs::path> taken;
  for (const std::string& s : sources) {
    std::vector<fs::path> files;
    if (cue_sheet_files(path_of(s), &files) == 0)
      taken.insert(taken.end(), files.begin(), files.end());
  }
  std::vector<std::string> left;
  for (const std::string& s : sources) {
    std::error_code ec;
    const bool is_taken = std::any_of(taken.begin(), taken.end(), [&](const fs::path& t) {
      return fs::equivalent(path_of(s), t, ec);
    });
    if (!is_taken) left.push_back(s);
  }
  return left;
}

std::int32_t run(const options& o, bool own) {
  if (o.sources.empty()) {
    // The run at the prompt, as the tool has always run it, into the folder given.
    std::vector<fs::path> made;
    if (!o.output.empty() && !o.list) {
      std::string why;
      bool file_there;
      if (where_make(o.output, &made, &why, &file_there) != 0) {
        if (!o.quiet) print_title();
        return unmade(o.output, why);
      }
    }
    pic_tally tally;
    pic_dest dest{o.output, o.png, o.alpha};
    dest.quiet = o.quiet;
    dest.list = o.list;
    dest.tally = &tally;
    const std::int32_t result = ask_and_extract(dest);
    // For a reader, not for a file or a pipe.
    if (con_notes() && tally.ran) print_summary(tally, dest, result);
    if (tally.written == 0) where_remove_empty(made);
    return result;
  }
  // With a SOURCE, messages name what the user gave and say why where the tool knows it,
  // from the first one on.
  con_set_notes(true);
  const std::vector<std::string> sources =
      o.sources.size() > 1 ? without_taken(o.sources) : o.sources;
  if (!o.quiet) print_title();
  std::vector<std::string> names;
  std::int32_t result = 0;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const std::string& source = sources[k];
    place how = place::given;
    if (sources.size() > 1) {
      // Each has a folder of its own, so that no disc's pictures overwrite another's.
      std::string head = k > 0 ? "\n[" : "[";
      head += std::to_string(k + 1) + "/" + std::to_string(sources.size()) + "] " + source + "\n";
      con_text(head.c_str());
      how = o.output.empty() ? place::beside : place::inside;
    } else if (o.output.empty() && own && !options_drive_letter(source)) {
      // Dropped onto the program: the working folder is no place the user would look.
      how = place::beside;
    }
    result |= extract_source(source, how, o, names);
  }
  return result;
}

// Everything but the wait at the end.
int tool_run(int argc, const char* const* argv, bool own) {
  const options o = options_parse(argc, argv);
  if (!o.problem.empty()) {
    std::fprintf(stderr, "quarrenfold-extract: %s\n%sTry 'quarrenfold-extract --help'.\n",
                 o.problem.c_str(), usage_line);
    return 2;
  }
  // A reader who asked for the tool's own text gets it in the locale's encoding.
  con_init(o.help || o.version || o.list || !o.sources.empty());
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
  return con_close(run(o, own));
}

int tool_main(int argc, const char* const* argv) {
  const bool own = own_console();
  const int status = tool_run(argc, argv, own);
  // A window of its own would close before anyone could read it, whatever happened.
  if (own) {
    std::fflush(stderr);
    con_puts("\nPress Enter to close this window.\n");
    std::fflush(stdout);
    for (int ch = std::getchar(); ch != '\n' && ch != EOF; ch = std::getchar()) {
    }
  }
  return status;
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
