// When the terminal was last refreshed, and so when the next frame falls due:
// the terminal is sent at most one frame per frame period.
#pragma once

#include <stdint.h>

enum { frame_micros = 1000000 / 60 };

void frame_clock_shown(uint64_t micros);

uint64_t frame_clock_next_due(void);
