// The engineer's figures, worked out from the runs the store returns.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "results/store.h"

// Yield of one group of runs (a station on a day, a day, all).
struct yield_row {
    std::string station, day;  // "" when the row covers all
    long runs = 0;             // with a verdict, with or without a serial
    long cards = 0;            // distinct serials
    long first_attempts = 0;   // cards checked for the first time
    long first_passed = 0;     // of those, passed at once
    long final_passed = 0;     // cards whose last run in the group passed
    long retests = 0;          // runs of a card after its first
    long unfinished = 0;       // runs without a verdict (aborted, error): in no other figure
};

// Shares in percent; a negative value when there is nothing to share.
double first_pass_yield(const yield_row &row);
double final_yield(const yield_row &row);
// "66.7 %", or "-" for a negative share (nothing to share).
std::string percent_text(double share);

// A row per station and day (by station, then day), then one over all.
std::vector<yield_row> yield_by_station_and_day(const run_outcomes &runs);
// A row per station, then one over all.
std::vector<yield_row> yield_by_station(const run_outcomes &runs);
// A row per day, oldest first.
std::vector<yield_row> yield_by_day(const run_outcomes &runs);

// The pairs that failed, most often first (then by pair).
std::vector<pair_failure_count> pareto_order(std::vector<pair_failure_count> pairs);

// Runs in which each of the 32 pairs failed.
std::vector<long> failures_per_pair(const std::vector<pair_failure_count> &pairs);

// "stuck_low 2, open 1", most first.
std::string verdict_kinds(const pair_failure_count &row);
