// The I/O floor of a whole run, for the benchmark: reads both archives of a disc from end
// to end and writes the files a run writes, with the same names and byte counts, one write
// each, doing nothing else. With --safe each file is written under a temporary name and
// renamed onto its own when complete: the floor of a tool that never leaves a half-written
// picture where it cannot write files without a name (on Windows, and on Linux file
// systems without them).
//
//   io-floor [--safe] DISC_DIR MANIFEST OUT_DIR
// MANIFEST holds one "name size" line per file.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool safe = argc == 5 && std::string(argv[1]) == "--safe";
  if (safe) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fputs("usage: io-floor [--safe] DISC_DIR MANIFEST OUT_DIR\n", stderr);
    return 2;
  }
  static char buf[1 << 20];
  for (const char* archive : {"/FIL_GRP.VDD", "/FIL_SEQ.VDD"}) {
    std::FILE* f = std::fopen((std::string(argv[1]) + archive).c_str(), "rb");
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
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen((safe ? temporary : path).c_str(), "wb");
    if (f == nullptr) return 1;
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = std::min(size - done, sizeof buf);
      if (std::fwrite(buf, 1, n, f) != n) return 1;
      done += n;
    }
    if (std::fclose(f) != 0) return 1;
    if (safe && std::rename(temporary.c_str(), path.c_str()) != 0) return 1;
  }
  return 0;
}
