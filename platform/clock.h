// Monotonic time in microseconds since the program started: the real clock in
// the programs, a virtual one in the test harness.
#pragma once

#include <stdint.h>

uint64_t clock_micros(void);

// Returns no earlier than the given time; never busy-waits.
void clock_sleep_until(uint64_t micros);
