// The PC's timer on the monotonic clock (a vDSO call, no system call).
#include "platform/clock.h"

#include "platform/terminal.h"
#include "platform/tty/frame_clock.h"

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

// A sleep that outlasts the next frame's due time shows the screen first, so
// the terminal is never more than a frame behind it; a shorter one leaves the
// frame to whatever comes after it.
void clock_sleep_until(uint64_t micros)
{
    if (micros >= frame_clock_next_due())
        terminal_refresh();
    uint64_t wake_nanos = program_start_nanos + micros * 1000;
    timespec wake = {time_t(wake_nanos / 1000000000u), long(wake_nanos % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}
