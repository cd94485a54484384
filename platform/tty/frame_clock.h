// When the terminal was last refreshed, and so when the next frame falls due:
// the terminal is sent at most one frame per frame period.
#pragma once

#include <stdint.h>

enum { frame_micros = 1000000 / 60 };

void frame_clock_shown(uint64_t micros);

uint64_t frame_clock_next_due(void);

// Whether a wait until then would leave the terminal more than a frame
// behind the screen: it is then shown before the wait.
bool frame_clock_due_by(uint64_t micros);
