// Publishing a file whole or not at all. A picture is written as a file without a name
// (Linux's unnamed files, where the output folder's file system has them) or under a
// temporary name beside its own, and takes its name only once it is complete and closed: a
// reader sees the old file or the new one, never part of one; a link of that name is
// replaced, never written through; a failure leaves nothing behind, and an existing file of
// that name as it was. Nothing is synced to the disk: after a power cut the file system
// decides what a recent file holds, as for any program that does not sync.
#pragma once

#include <cstdint>
#include <string>

#include "base/file.h"

// The longest path a published file may have.
constexpr std::uint32_t pub_name_max = 4096;
// Room for such a path with a temporary name's ".pid-serial.tmp" and the NUL after it.
constexpr std::uint32_t pub_path_size = pub_name_max + 104;

// A file being published. Destroyed before pub_close, it leaves nothing behind.
struct pub_file {
  file_ptr f;          // where to write the file's bytes
  std::string target;  // the name it takes when whole
  int unnamed = -1;    // Linux: the unnamed file itself, linked under target when whole
  std::string why;     // after a failure: why, in the system's words where it has them
  pub_file() = default;
  pub_file(const pub_file&) = delete;
  pub_file& operator=(const pub_file&) = delete;
  ~pub_file();
};

// Starts the file that is to take the name target, unnamed where unnamed_allowed and the
// system has such files (then a run that ends at any point, SIGKILL included, leaves nothing
// of it), else under a temporary name. Returns 0 with out->f open for writing; -602, with
// out->why set, for a
// target longer than pub_name_max, one that exists as something else than a file or a link
// (a FIFO would block the writer, a directory cannot be replaced, a device must not be), or
// a file that cannot be created.
std::int32_t pub_open(const std::string& target, bool unnamed_allowed, pub_file* out);

// Closes the file and, where ok says that every write succeeded, gives it its name. Returns
// 0; -602 when ok is false or the close or the naming failed (a full disk may take every
// write and fail only the close). A caller whose write failed puts its reason in why first;
// a failure here puts its own there.
std::int32_t pub_close(pub_file* file, bool ok);

// Prepares publishing for the run, once, before the first file: a signal that ends the run
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows a console's Ctrl-C or close) removes the
// file being written first, and a file-size limit (SIGXFSZ) makes the write fail instead of
// ending the run.
void pub_init();
