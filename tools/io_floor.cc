// The I/O floor of a whole run, for the benchmark: reads both archives of a disc from end
// to end and writes the files a run writes, with the same names and byte counts, one write
// each, doing nothing else. Each file is created under its own name, unless:
//   --safe     it is written under a temporary name and renamed onto its own when complete:
//              the floor of a tool that never leaves a half-written picture where it cannot
//              write files without a name (on Windows, and on Linux file systems without
//              them);
//   --unnamed  (Linux) it is written as a file without a name in the output folder and
//              linked under its own when complete, as the tool writes its pictures there:
//              the floor of a tool that leaves nothing of a picture even when it is killed.
//
//   io-floor [--safe | --unnamed] DISC MANIFEST OUT_DIR
// DISC is a disc's folder, whose two archives are read, or an image file (an .iso, a .bin, a
// PBP, ...), which is read whole: the floor of a run on that image. MANIFEST holds one
// "name size" line per file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

char buf[1 << 20];

bool write_whole(std::FILE* f, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, sizeof buf);
    if (std::fwrite(buf, 1, n, f) != n) return false;
    done += n;
  }
  return true;
}

#ifdef __linux__
bool write_unnamed(const std::string& dir, const std::string& path, std::size_t size) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, sizeof buf);
    if (::write(fd, buf, n) != static_cast<ssize_t>(n)) return false;
    done += n;
  }
  // Linked from the descriptor where the kernel allows it, as the tool links, else through
  // /proc from the first refusal on.
  static bool from_fd = true;
  bool linked = from_fd && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
  if (!linked) {
    from_fd = false;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  return ::close(fd) == 0 && linked;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[1] : "";
  if (mode == "--safe" || mode == "--unnamed") {
    --argc;
    ++argv;
  }
#ifndef __linux__
  if (mode == "--unnamed") argc = 0;
#endif
  if (argc != 4) {
    std::fputs("usage: io-floor [--safe | --unnamed] DISC MANIFEST OUT_DIR\n", stderr);
    return 2;
  }
  std::vector<std::string> inputs;
  if (std::filesystem::is_directory(argv[1])) {
    for (const char* archive : {"/FIL_GRP.VDD", "/FIL_SEQ.VDD"})
      inputs.push_back(argv[1] + std::string(archive));
  } else {
    inputs.push_back(argv[1]);
  }
  for (const std::string& input : inputs) {
    std::FILE* f = std::fopen(input.c_str(), "rb");
    if (f == nullptr) return 1;
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
    }
    std::fclose(f);
  }
  std::ifstream manifest(argv[2]);
  std::string name;
  std::size_t size;
  while (manifest >> name >> size) {
    const std::string path = std::string(argv[3]) + "/" + name;
#ifdef __linux__
    if (mode == "--unnamed") {
      if (!write_unnamed(argv[3], path, size)) return 1;
      continue;
    }
#endif
    const bool safe = mode == "--safe";
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen((safe ? temporary : path).c_str(), "wb");
    if (f == nullptr) return 1;
    if (!write_whole(f, size)) return 1;
    if (std::fclose(f) != 0) return 1;
    if (safe && std::rename(temporary.c_str(), path.c_str()) != 0) return 1;
  }
  return 0;
}
