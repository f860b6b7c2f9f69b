// The Windows API, without the parts of windows.h that clash with the standard library
// (min and max as macros) or that the tool never uses.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
