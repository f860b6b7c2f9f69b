// What the tool prints before it waits for the drive letter.
#pragma once

#include "base/console.h"

// "Enter the name of the drive that holds the game disc."
extern const jp_text drive_prompt;

// Prints the banner and the prompt and flushes them, so the prompt is on the screen before
// the tool waits for input; without its title lines where title is false.
void print_banner(bool title = true);

// Prints the banner's first lines alone: the tool's name and version, the rights notice and
// an empty line.
void print_title();
