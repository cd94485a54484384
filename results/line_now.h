// The line as it is now, at the head of serve's page: each station checking,
// idle or away since when, and a banner for each condition the alerts
// shipped for Prometheus watch for, so that a line without it sees them.
#pragma once

#include <stdint.h>

#include <string>

#include "results/figures.h"
#include "results/store.h"

// The section, the yield target as a ratio.
std::string line_now_section(const line_watch &watched, int64_t now_us, double yield_target, const day_clock &clock);
