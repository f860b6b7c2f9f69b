// The drive of a run: the disc behind the root that the run's archive paths begin with, such
// as "D:\" (a drive letter) or "game.cue/" (a SOURCE given by the user), found and opened
// once for the whole run.
//
// For a drive letter root ("X:\"), in this order:
// - the environment variable QUARRENFOLD_DRIVE_X (the letter upper-cased): a directory
//   that stands for the disc's root (a mounted disc, a copy of its files), or a disc image,
//   a cue sheet or an optical drive device, read through the image reader;
// - without it, Windows takes the root as the folder it names; a POSIX system, which has no
//   drive letters, finds no drive.
// Any other root is a path: the folder, disc image, cue sheet or device before its last
// separator. In a folder a part that is not there under its exact name is taken from the one
// entry whose name matches it ignoring ASCII letter case (Linux mounts ISO 9660 discs with
// lower-case names).
// This module alone knows of the mapping.
#pragma once

#include <string>
#include <string_view>

#include "disc/disc.h"

struct drive {
  std::string root;  // what the paths of the run's archives begin with, as the user gave it
  disc_ptr disc;     // what root was found to be; never null after drive_open
};

// The drive of root. Never fails: where no disc can be opened, every lookup on the drive's
// disc gives -201 with the reason ("no such file or folder", "not a disc image (ISO 9660) or
// cue sheet", ...) or -601, so that the failure is reported under the archive the run
// wanted.
drive drive_open(std::string_view root);

// What drive_open does for root when the variable of its letter holds var (nullptr: no
// variable).
drive drive_resolve(std::string_view root, const char* var);
