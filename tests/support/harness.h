// Helpers for tests: scratch directories, running the real tool, reading console text.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// A fresh directory under the system's temporary directory, removed with everything in it.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::filesystem::path path;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

struct tool_run {
  std::string out;  // every byte the tool wrote to standard output
  int status;       // exit status 0 to 255, or 1000 + signal number when it was killed
};

// Runs the tool in cwd with input on its standard input. The environment is the test's own
// without any QUARRENFOLD_* variable, in the "C" locale unless env gives one, plus env.
tool_run run_tool(const std::string& input, const env_list& env, const std::filesystem::path& cwd);

// A run of the tool under conditions of a test's choosing.
struct tool_options {
  std::vector<std::string> args;  // after the program's name
  std::string input;
  bool keep_input_open = false;  // standard input stays open, unwritten, until the tool ends
  env_list env;
  std::filesystem::path cwd;
  enum class output { pipe, closed, full } out = output::pipe;  // full: /dev/full
  long long file_size_limit = -1;        // RLIMIT_FSIZE in bytes; -1 for none
  std::filesystem::path interrupt_when;  // if set, the tool gets a signal once this exists
  int interrupt_signal = SIGINT;         // the signal it gets then
  int timeout_ms = 20000;                // then the tool is killed
  // Run as the user nobody where the test runs as root, whom no permission stops: for tests
  // of folders the tool may not write into.
  bool unprivileged = false;
};

struct tool_outcome {
  tool_run run;
  std::string err;  // what the tool wrote to standard error
  bool timed_out = false;
  bool interrupted = false;  // the interrupt signal was sent
};

tool_outcome run_tool_with(const tool_options& o);

// Runs the tool as run_tool does, but with a terminal (a pseudo-terminal in raw mode, so
// it neither echoes the input nor changes line ends) for its standard input and output.
tool_run run_tool_on_terminal(const std::string& input, const env_list& env,
                              const std::filesystem::path& cwd);

// A running tool whose standard input stays open, for tests of what it prints before it
// reads. Both descriptors are closed and the process reaped by finish().
struct tool_process {
  int pid;
  int in_fd;
  int out_fd;
};
tool_process start_tool(const env_list& env, const std::filesystem::path& cwd);
// Reads standard output until it ends with want or timeout_ms pass without it; returns
// what was read.
std::string read_until(tool_process& p, std::string_view want, int timeout_ms);
// Writes the rest of the input, closes it, reads the remaining output and waits.
tool_run finish(tool_process& p, const std::string& input, std::string out_so_far);

// Code page 932 and UTF-8 through iconv(3). A byte sequence that does not convert makes the
// calling test fail.
std::string cp932_to_utf8(std::string_view s);
std::string utf8_to_cp932(std::string_view s);

// Test data in which every byte is its own function of its position, so a byte taken from
// the wrong place shows.
std::vector<std::uint8_t> numbered(std::size_t n, unsigned seed = 0);

// The banner the tool prints first: its title, its rights line and an empty line.
inline const std::string banner_text =
    "Quarrenfold -PlayStation-  Image Extractor v" QF_VERSION
    "\n"
    "Free software for archiving your own disc; the pictures belong to their owners."
    "\n\n";

// What the tool prints for a file, entry or picture family that is not found.
std::string not_found(const std::string& name);

// The "done" lines of these files, in order.
std::string done_lines(const std::vector<std::string>& files);

// What the tool printed after its banner, its prompt and the newline that follows the answer
// (all of it, after a failure, when the prompt is missing).
std::string after_answer(const std::string& out);

// What the tool printed before its closing summary (all of it where there is none), and the
// summary alone: an empty line, then "N picture(s) ..." to the end.
std::string without_summary(const std::string& out);
std::string summary_of(const std::string& out);

// The summary of a run that wrote n pictures into folder and nothing else to say.
std::string summary(std::size_t n, const std::string& folder);

// Every byte of the file at path (none when it cannot be read).
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// The names of the files in dir, sorted.
std::vector<std::string> file_names(const std::filesystem::path& dir);

// The files in dir by name, with their bytes.
using tree = std::map<std::string, std::vector<std::uint8_t>>;
tree files_in(const std::filesystem::path& dir);

// Whether the shell finds the command name.
bool have_command(const char* name);

// Where the data of an archive's entries lies in it, by name: its offset and size, from the
// archive's directory.
std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> entry_offsets(
    const std::vector<std::uint8_t>& archive);

// What standard output of the calling test process receives while f runs.
template <typename F>
std::string capture_stdout(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
