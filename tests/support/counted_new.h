// Counts what is allocated through operator new, for tests of what a reader allocates for a
// file that claims far more than it holds. Linking counted_new.cc replaces operator new and
// delete for the whole program, so a program that links it counts every allocation it
// makes: such tests run as a program of their own.
#pragma once

#include <cstddef>

// Starts the peak anew from what is allocated now, and returns that.
std::size_t restart_peak();

// The most bytes allocated at once since restart_peak.
std::size_t allocated_peak();
