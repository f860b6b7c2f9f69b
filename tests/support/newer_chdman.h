// chdman 0.289, the CHD maker that writes zstd (the cdzs and zstd codecs), which Debian's
// chdman 0.251 does not: newer_chdman.sh fetches it once from the npm registry.
#pragma once

#include <filesystem>
#include <string>

// The program's path; or an empty path, with *why saying why it cannot be had (no network,
// no npm, another machine), for the test's skip. Test programs side by side may call it at
// once: each fetch is made apart and put in place whole.
std::filesystem::path newer_chdman(std::string* why);

// Runs it with args (after the program's name) and returns what it printed, standard error
// included; *status is its exit status.
std::string run_newer_chdman(const std::filesystem::path& chdman, const std::string& args,
                             int* status);
