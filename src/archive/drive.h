// Opening archive paths that begin with a drive root, such as "D:\FIL_GRP.VDD".
//
// The environment variable QUARRENFOLD_DRIVE_X (the letter upper-cased) may say where the
// disc of drive X is: a directory that stands for the disc's root (a mounted disc, a copy
// of its files), or a disc image, a .cue sheet or an optical drive device, which are read
// through the image reader. The rest of the path, its parts separated by backslashes, is
// looked up there. In a directory a part that is not there under its exact name is taken
// from the one entry whose name matches it ignoring ASCII letter case (Linux mounts ISO 9660
// discs with lower-case names).
//
// Without the variable, Windows opens the path as it stands; a POSIX system, which has no
// drive letters, finds no drive. This module alone knows of the mapping.
#pragma once

#include "archive/arc_file.h"

// Opens path for reading as raw bytes. The result has no file when the path names none: no
// drive behind the letter, no such file, more than one file that matches it ignoring
// letter case, or an image that is damaged or does not hold it.
arc_file drive_open(const char* path);
