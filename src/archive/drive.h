// Opening archive paths that begin with a drive root, such as "D:\FIL_GRP.VDD".
//
// On Windows the path is opened as it stands. A POSIX system has no drive letters, so there
// the leading "X:\" is resolved here and nowhere else: the environment variable
// QUARRENFOLD_DRIVE_X (the letter upper-cased) names the directory that stands for the root
// of drive X, and the rest of the path, its parts separated by backslashes, is looked up
// inside it. A part that is not there under its exact name is taken from the one entry of
// that directory whose name matches it ignoring ASCII letter case (Linux mounts ISO 9660
// discs with lower-case names). A letter without a variable names no drive.
#pragma once

#include "base/file.h"

// Opens path for reading as raw bytes. Returns an empty pointer when the path names no
// file: no drive behind the letter, no such file, or more than one file that matches it
// ignoring letter case.
file_ptr drive_open(const char* path);
