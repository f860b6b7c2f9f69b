// Opening archive paths that begin with a drive root, such as "D:\FIL_GRP.VDD": the policy
// that decides where the bytes of a drive's files come from.
//
// In this order:
// - a disc mounted on the letter by the program itself (drive_mount);
// - the environment variable QUARRENFOLD_DRIVE_X (the letter upper-cased): a directory
//   that stands for the disc's root (a mounted disc, a copy of its files), or a disc image,
//   a cue sheet or an optical drive device, read through the image reader. The rest of the
//   path, its parts separated by backslashes, is looked up there. In a directory a part that
//   is not there under its exact name is taken from the one entry whose name matches it
//   ignoring ASCII letter case (Linux mounts ISO 9660 discs with lower-case names);
// - without either, Windows opens the path as it stands; a POSIX system, which has no drive
//   letters, finds no drive.
// This module alone knows of the mapping.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "disc/source.h"

// Opens path for reading as raw bytes. Returns 0 with *out set; -201 when the path names no
// file: no drive behind the letter, no such file, more than one file that matches it
// ignoring letter case, or an image that is damaged or does not hold it; -601 when the disc
// could not be read far enough to tell. Where cause is given, -201 sets it to a short
// English text that says why ("no such file or folder", "not a disc image", ...).
//
// A path that begins with no drive root is opened as it stands, or else, when what comes
// before its last separator is a folder, a disc image, a cue sheet or a device, as the file
// of its last part in that folder (matched as in a variable's folder) or on that disc: so
// "game.cue/FIL_GRP.VDD" is the archive on the disc of game.cue. On Windows a drive root
// without a variable is such a path.
std::int32_t drive_open(const char* path, source_ptr* out, const char** cause = nullptr);

// What drive_open does for path when the variable of its letter holds disc (nullptr: no
// variable), leaving mounted discs aside.
std::int32_t drive_resolve(const char* path, const char* disc, source_ptr* out,
                           const char** cause = nullptr);

// A disc put on a drive: it opens the file that the parts of a path name (the parts after
// the drive root, split at backslashes), returning what drive_open returns.
using drive_disc =
    std::function<std::int32_t(const std::vector<std::string>& parts, source_ptr* out)>;

// Puts disc on drive letter (either case), ahead of the variable; an empty disc takes the
// mounted one away again.
void drive_mount(char letter, drive_disc disc);
