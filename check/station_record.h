// A finished check as the station's records keep it.
#pragma once

#include <stdint.h>

#include "check/report.h"
#include "results/run_record.h"

// Microseconds since 1970 (UTC), now.
int64_t wall_clock_us();

// started_us: when the check began to drive the card, as wall_clock_us().
run_record station_record(const check_result &result, int64_t started_us);
