/*
 * Holds the latest frame's timestamp, from which the next due time, 16666 microseconds later, is
 * derived.
 */
#include "platform/tty/frame_clock.h"

namespace {
uint64_t last_shown_micros;
}

void frame_clock_shown(uint64_t micros) { last_shown_micros = micros; }

uint64_t frame_clock_next_due(void) { return last_shown_micros + frame_micros; }

bool frame_clock_due_by(uint64_t micros) { return micros >= frame_clock_next_due(); }
