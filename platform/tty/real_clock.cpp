// The PC's timer on the monotonic clock (a vDSO call, no system call).
#include "platform/clock.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

namespace {

uint64_t monotonic_nanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The kernel may otherwise end each sleep up to 50 us late, which the
// loopback test's three waits a pin would add up.
uint64_t start_clock()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return monotonic_nanos();
}

const uint64_t program_start_nanos = start_clock();

} // namespace

// Rounded up, so that a wait of n microseconds from now lasts at least n.
uint64_t clock_micros(void) { return (monotonic_nanos() - program_start_nanos + 999) / 1000; }

void clock_wait_until(uint64_t micros)
{
    while (clock_micros() < micros) {
    }
}

void clock_sleep_until(uint64_t micros)
{
    uint64_t wake_nanos = program_start_nanos + micros * 1000;
    timespec wake = {time_t(wake_nanos / 1000000000u), long(wake_nanos % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}
