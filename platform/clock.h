// Monotonic time in microseconds since the program started: the real clock in
// the programs, a virtual one in the test harness.
#pragma once

#include <stdint.h>

uint64_t clock_micros(void);

// Returns no earlier than the given time; never busy-waits.
void clock_sleep_until(uint64_t micros);

// Returns at the given time, as near as the machine allows: it busy-waits,
// for the few microseconds between a measurement's readings, where a sleep
// would end as late as the kernel wakes the program (tens of microseconds,
// more on a busy machine) and put every reading late.
void clock_wait_until(uint64_t micros);
