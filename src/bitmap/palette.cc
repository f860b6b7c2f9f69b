#include "bitmap/palette.h"

std::uint8_t pal0_flag = 0;
