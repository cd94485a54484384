// Times as the check and the records give them: microseconds since 1970 in
// UTC, shown as ISO 8601 to the millisecond.
#pragma once

#include <stdint.h>

#include <string>

const int64_t day_us = int64_t(86400) * 1000000;

// Microseconds since 1970 (UTC), now.
int64_t wall_clock_us();

// "2026-12-22T22:28:53.123Z"
std::string iso8601_utc(int64_t micros);
// "2026-12-22"
std::string day_of(int64_t micros);
// Microseconds of 00:00 UTC of a day given as YYYY-MM-DD; false when it is not one.
bool day_start(const std::string &day, int64_t *micros);
// Microseconds of a time in UTC as iso8601_utc gives it, with or without its
// milliseconds ("2026-12-22T22:28:53Z"); false when it is not one.
bool time_start(const std::string &time, int64_t *micros);
