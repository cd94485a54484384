// The PC's timer on the monotonic clock (a vDSO call, no system call).
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace {

uint64_t monotonic_nanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

const uint64_t program_start_nanos = monotonic_nanos();

} // namespace

uint64_t clock_micros(void) { return (monotonic_nanos() - program_start_nanos) / 1000; }

void clock_sleep_until(uint64_t micros)
{
    uint64_t wake_nanos = program_start_nanos + micros * 1000;
    timespec wake = {time_t(wake_nanos / 1000000000u), long(wake_nanos % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}
