/*
 * Runs the program at QF_TOOL as a child process and collects what it prints and how it ends,
 * beside helpers that convert text, read files and build or split expected output. A run in steps
 * goes from start_tool through read_until to finish, which closes the pipes and reaps the child,
 * so finish is called once per process; run_tool joins the first and last step. run_tool_with
 * forks by itself, as it also captures standard error and applies limits, a signal and a deadline.
 * Both ways share tool_environment and report the exit code, or 1000 plus the number of the signal
 * that ended the tool.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "base/bytes.h"

extern char** environ;

namespace {

// Converts the whole string in one iconv call. A failure is recorded against the running test
// instead of thrown, and the caller gets the part converted up to the bad byte, or an empty string
// when iconv lacks the pair of encodings.
std::string convert(std::string_view s, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
    return {};
  }
  std::string in(s);
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = in.data();
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
    ADD_FAILURE() << "not valid " << from << " at byte " << (ip - in.data()) << " of \"" << in
                  << "\"";
  }
  iconv_close(cd);
  // iconv lowers ol by what it writes, so ol is now the unused tail of the buffer.
  out.resize(out.size() - ol);
  return out;
}

// A pipe or terminal may take only part of the data, so this goes on with the rest. Callers must
// have SIGPIPE ignored: then a closed reader shows up as a failed write here and does not kill the
// test program.
void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the tool stopped reading; what it got is what it got
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

scratch_dir::scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qf-test-XXXXXX").string();
  // mkdtemp puts the chosen name over the XXXXXX in place, hence the writable string that path is
  // then taken from.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path = tmpl;
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which would otherwise end the program
  // from inside a destructor.
  std::filesystem::remove_all(path, ec);
}

namespace {

// The test's environment without QUARRENFOLD_* variables and without a locale of its own,
// plus env: the tool's text is then the same whatever locale the tests run in, the "C"
// locale's unless env gives another.
std::vector<std::string> tool_environment(const env_list& env) {
  std::vector<std::string> vars;
  const auto starts = [](const char* e, const char* prefix) {
    return std::strncmp(e, prefix, std::strlen(prefix)) == 0;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    // LC_ is matched as a prefix to drop the whole family, while LANG= and LANGUAGE= carry the
    // equals sign so that only those exact variables go.
    if (starts(*e, "QUARRENFOLD_") || starts(*e, "LC_") || starts(*e, "LANG=") ||
        starts(*e, "LANGUAGE=")) {
      continue;
    }
    vars.emplace_back(*e);
  }
  bool locale = false;
  for (const auto& [k, v] : env) {
    vars.push_back(k + "=" + v);
    if (k == "LC_ALL" || k == "LANG") locale = true;
  }
  // LC_ALL outranks LANG, so it is added only when env sets neither; otherwise it would undo the
  // caller's LANG.
  if (!locale) vars.emplace_back("LC_ALL=C");
  return vars;
}

// Forks the tool with in_fd as standard input and out_fd as standard output, in cwd.
pid_t spawn(int in_fd, int out_fd, const std::vector<int>& close_fds, const env_list& env,
            const std::filesystem::path& cwd) {
  ::signal(SIGPIPE, SIG_IGN);
  // envp holds pointers into these strings, so vars must stay alive and unchanged until the fork.
  // Building both beforehand leaves the child with little more than system calls to make.
  std::vector<std::string> vars = tool_environment(env);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string tool = QF_TOOL;
  const std::string dir = cwd.string();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    // The child must drop its copy of the pipe's write end too: while it held one, its own
    // standard input would not reach end of file.
    for (int fd : close_fds) ::close(fd);
    // Exit code 126 means the child could not be set up and 127 that the tool could not be
    // executed, which keeps both apart from a normal result of 0.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
    ::execve(tool.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for the child, starting over when a signal interrupts the wait. Exit codes stay within 0
// to 255, so a death by signal cannot be mistaken for one: SIGKILL, signal 9, gives 1009.
int wait_status(pid_t pid) {
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 1000 + WTERMSIG(ws);
}

}  // namespace

tool_process start_tool(const env_list& env, const std::filesystem::path& cwd) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  const pid_t pid = spawn(in[0], out[1], {in[0], in[1], out[0], out[1]}, env, cwd);
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

// Runs the tool with a pseudoterminal as both its input and output. No end of file follows the
// input, since the master stays open and raw mode passes control characters through as data, so
// the input itself must bring the tool to its end.
tool_run run_tool_on_terminal(const std::string& input, const env_list& env,
                              const std::filesystem::path& cwd) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
  // O_NOCTTY keeps the terminal from becoming the test program's controlling terminal.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) std::abort();
  // Raw before the tool starts, so not even input written early is echoed.
  termios t;
  if (::tcgetattr(slave, &t) != 0) std::abort();
  ::cfmakeraw(&t);
  if (::tcsetattr(slave, TCSANOW, &t) != 0) std::abort();
  const pid_t pid = spawn(slave, slave, {master, slave}, env, cwd);
  ::close(slave);
  write_all(master, input);
  std::string out;
  char buf[4096];
  for (;;) {
    // Once the tool has ended, reading the master side fails with EIO.
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  return {std::move(out), wait_status(pid)};
}

// Collects output until it ends with want, so the match must be the last thing printed, such as a
// prompt. The timeout applies to each wait for more data, not to the whole call. On timeout or end
// of output it returns what has come so far, and the caller has to check it.
std::string read_until(tool_process& p, std::string_view want, int timeout_ms) {
  std::string got;
  while (!got.ends_with(want)) {
    pollfd pfd{p.out_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(p.out_fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Closing the input gives the tool its end of file. The output is drained before the wait, because
// a tool blocked on a full pipe would not exit.
tool_run finish(tool_process& p, const std::string& input, std::string out_so_far) {
  write_all(p.in_fd, input);
  ::close(p.in_fd);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(p.out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out_so_far.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p.out_fd);
  return {std::move(out_so_far), wait_status(p.pid)};
}

namespace {

// The monotonic clock keeps deadlines right when the wall clock is set during a run.
long long now_ms() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

tool_outcome run_tool_with(const tool_options& o) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  std::vector<std::string> vars = tool_environment(o.env);
  std::vector<std::string> args = {QF_TOOL};
  args.insert(args.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string tool = QF_TOOL;
  const std::string dir = o.cwd.string();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(in[0], 0);
    if (o.out == tool_options::output::pipe) ::dup2(out[1], 1);
    // Opening /dev/full succeeds but writes to it fail with ENOSPC, which stands for a full disk.
    if (o.out == tool_options::output::full) {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0) ::_exit(126);
      ::dup2(full, 1);
      ::close(full);
    }
    if (o.out == tool_options::output::closed) ::close(1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // The kernel enforces the limit on files the tool writes: going past it raises SIGXFSZ, or
    // fails with EFBIG where that signal is ignored.
    if (o.file_size_limit >= 0) {
      const rlimit l{static_cast<rlim_t>(o.file_size_limit),
                     static_cast<rlim_t>(o.file_size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &l) != 0) ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups. When the tests do not run as root there is nothing to give up.
    if (o.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    // Comes after the change of user, so cwd must be reachable for the unprivileged user as well.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(tool.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  write_all(in[1], o.input);
  // With keep_input_open the tool sees no end of file while it runs; the write end is closed only
  // after it has ended.
  if (!o.keep_input_open) ::close(in[1]);

  tool_outcome r;
  const long long deadline = now_ms() + o.timeout_ms;
  bool open_out = true;
  int ws = 0;
  for (;;) {
    if (open_out) {
      pollfd pfd{out[0], POLLIN, 0};
      // The short wait lets the loop get round to the interrupt, exit and deadline checks even
      // when the tool prints nothing.
      if (::poll(&pfd, 1, 5) > 0) {
        char buf[65536];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
          r.run.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          // Once the output has ended, poll would report it ready at once each time, so the loop
          // sleeps between checks instead.
          open_out = false;
        }
      }
    } else {
      ::usleep(2000);
    }
    // The file's appearance marks the moment to strike, and the flag keeps the signal to a single
    // one.
    if (!o.interrupt_when.empty() && !r.interrupted && std::filesystem::exists(o.interrupt_when)) {
      ::kill(pid, o.interrupt_signal);
      r.interrupted = true;
    }
    const pid_t w = ::waitpid(pid, &ws, WNOHANG);
    if (w == pid) break;
    if (now_ms() > deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows returns, and the status
      // becomes 1009 if the kill is what ended the tool.
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      break;
    }
  }
  // What the tool wrote just before it ended.
  for (;;) {
    char buf[65536];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (o.keep_input_open) ::close(in[1]);
  // Standard error is short: the pipe held it all.
  for (;;) {
    char buf[4096];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  r.run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 1000 + WTERMSIG(ws);
  return r;
}

tool_run run_tool(const std::string& input, const env_list& env, const std::filesystem::path& cwd) {
  tool_process p = start_tool(env, cwd);
  return finish(p, input, {});
}

std::string cp932_to_utf8(std::string_view s) {
  return convert(s, "UTF-8", "CP932");
}

std::string utf8_to_cp932(std::string_view s) {
  return convert(s, "CP932", "UTF-8");
}

// Makes test data that depends on position. The i / 251 term breaks the 256-byte cycle i * 7 has
// alone: with seed 0, byte 0 is 0, byte 256 is 1793 mod 256 = 1 and byte 2048 is 8, so a block
// read from the wrong offset shows.
std::vector<std::uint8_t> numbered(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + seed);
  return b;
}

// The text is put together in UTF-8 and then converted as a whole, so name must be UTF-8 while the
// result is CP932.
std::string not_found(const std::string& name) {
  return utf8_to_cp932("Error!  ファイルが見つかりません。> " + name + "\n");
}

std::string done_lines(const std::vector<std::string>& files) {
  std::string s;
  for (const std::string& f : files) s += "done > " + f + "\n";
  return s;
}

// Cuts at the first prompt. If there is none, the test is marked failed and the whole output comes
// back.
std::string after_answer(const std::string& out) {
  const std::string mark = "drive letter >\n";
  const std::size_t at = out.find(mark);
  EXPECT_NE(at, std::string::npos) << out;
  return at == std::string::npos ? out : out.substr(at + mark.size());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  // Opened at the end, so tellg gives the size. A file that cannot be opened yields an empty
  // vector, just as an empty file does.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> b(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    v.push_back(e.path().filename().string());
  }
  // Directory iteration has no set order; sorting lets tests compare against a fixed list.
  std::sort(v.begin(), v.end());
  return v;
}

tree files_in(const std::filesystem::path& dir) {
  tree t;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    t[e.path().filename().string()] = read_file(e.path());
  }
  return t;
}

bool have_command(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Maps each name in an archive's directory to its byte offset and length. The directory is a
// 32-bit count followed by 24-byte records: 16 bytes of name, the start sector, then the length,
// so a start of 3 becomes offset 6144. The archive must hold the full directory, and a repeated
// name keeps its last record.
std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> entry_offsets(
    const std::vector<std::uint8_t>& archive) {
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> m;
  const std::uint32_t n = get_le32(archive.data());
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* r = archive.data() + 4 + 24 * std::size_t{i};
    // strnlen stops at 16, as a name filling its field has no terminating zero.
    const std::string name(reinterpret_cast<const char*>(r),
                           strnlen(reinterpret_cast<const char*>(r), 16));
    m[name] = {get_le32(r + 16) * 2048, get_le32(r + 20)};
  }
  return m;
}

namespace {

// Where the closing summary begins in out, or npos.
std::size_t summary_at(const std::string& out) {
  // Tries blank lines from the last one backwards. At position 0 the search must stop: at - 1
  // would wrap round to npos and start again from the end.
  for (std::size_t at = out.rfind("\n\n"); at != std::string::npos;
       at = at == 0 ? std::string::npos : out.rfind("\n\n", at - 1)) {
    std::size_t i = at + 2;
    while (i < out.size() && out[i] >= '0' && out[i] <= '9') ++i;
    // Needs at least one digit and then " picture", which fits the plural too. The result is the
    // second newline: in "done > A\n\n1 picture" the blank line is found at 8 and 9 is returned,
    // leaving the first newline to end the line before.
    if (i > at + 2 && out.compare(i, 8, " picture") == 0) return at + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string without_summary(const std::string& out) {
  const std::size_t at = summary_at(out);
  return at == std::string::npos ? out : out.substr(0, at);
}

// Starts with the newline that summary() also puts first, so the two compare directly. Joined
// after without_summary's result it gives out again.
std::string summary_of(const std::string& out) {
  const std::size_t at = summary_at(out);
  return at == std::string::npos ? "" : out.substr(at);
}

std::string summary(std::size_t n, const std::string& folder) {
  return "\n" + std::to_string(n) + (n == 1 ? " picture" : " pictures") + " written into " +
         folder + ".\n";
}
