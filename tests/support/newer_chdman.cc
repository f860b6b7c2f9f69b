/*
 * Runs shell commands through popen and returns their text: a script yields the program's path,
 * then that program runs with given arguments. Both merge standard error into the text, so failure
 * messages are captured.
 */
#include "newer_chdman.h"

#include <sys/wait.h>

#include <cstdio>

namespace {

// What the shell command printed on standard output, and its exit status.
std::string run(const std::string& cmd, int* status) {
  std::string out;
  *status = -1;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int w = pclose(p);
  // When the shell itself does not exit normally, *status stays -1.
  if (w != -1 && WIFEXITED(w)) *status = WEXITSTATUS(w);
  return out;
}

std::string without_final_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

std::filesystem::path newer_chdman(std::string* why) {
  int status = 0;
  const std::string out = without_final_newline(
      run("bash '" QF_SOURCE_DIR "/tests/support/newer_chdman.sh' 2>&1", &status));
  // Several lines count as a message, not a path, even at status 0.
  if (status == 0 && out.find('\n') == std::string::npos && !out.empty()) return out;
  *why = out.empty() ? "tests/support/newer_chdman.sh failed" : out;
  return {};
}

std::string run_newer_chdman(const std::filesystem::path& chdman, const std::string& args,
                             int* status) {
  return run("'" + chdman.string() + "' " + args + " 2>&1", status);
}
