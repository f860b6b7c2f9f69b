// A disc as the files it holds: a folder that stands for a disc's root, a disc image, or a
// disc in memory. A disc is opened once for a run; each file on it is looked up anew when it
// is opened, so a file that changes between two lookups is read as it is then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/source.h"

struct disc {
  virtual ~disc() = default;
  // Opens the file named by parts (directory names, then the file's name). Returns 0 with
  // *out set; -201 when the disc holds no such file, with *cause (where given) set to a short
  // English text that says why ("no such file or folder", ...); -601 when the disc could not
  // be read far enough to tell, with *cause set to why where that is known. A file opened
  // stays readable after the disc is gone.
  virtual std::int32_t open(const std::vector<std::string>& parts, source_ptr* out,
                            std::string* cause) = 0;
  // The disc's own name, as it holds it: an image's ISO 9660 volume name, a drive's label;
  // "" where there is none or it cannot be read. Text from the disc, untrusted: it may hold
  // any bytes.
  virtual std::string label() { return {}; }
};

using disc_ptr = std::unique_ptr<disc>;

// A disc that could not be opened: every lookup on it gives status (-201 or -601) and
// cause. So a failure to open a disc is reported where a file was wanted from it, under
// that file's name.
disc_ptr absent_disc(std::int32_t status, std::string cause);
