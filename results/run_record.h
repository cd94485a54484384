// One finished check as the station keeps it: who checked which card, where,
// when, and the line pairs that were not good.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "check/diagnosis.h"
#include "check/run_identity.h"

// A line pair in one direction that was not good.
struct pair_failure {
    int pair = 0;             // 0 to 31: lower line Lk with upper line U(31-k)
    std::string direction;    // "lower_to_upper" or "upper_to_lower"
    std::string verdict;      // the verdict's id: "stuck_low", "open", ...
    std::string message;      // the verdict in plain words
    std::vector<pass_range> failing;  // the passes it failed in, from 1, in order
};

struct run_record {
    std::string run_id;       // unique, made by the station: a record sent twice counts once
    std::string serial;       // empty: the card was not named, and counts in no per-card figure
    std::string operator_name;
    std::string station;
    card_identity card;
    int64_t started_us = 0;   // microseconds since 1970 (UTC)
    int64_t duration_us = 0;
    long passes = 0;
    bool passed = false;
    std::string program_version;
    long attempt = 0;         // of this serial, oldest first; assigned by the store
    std::vector<pair_failure> failures;
};

// A fresh random run id (an RFC 4122 version 4 UUID).
std::string new_run_id();

const int64_t day_us = int64_t(86400) * 1000000;

// "2026-12-22T22:28:53.123Z"
std::string iso8601_utc(int64_t micros);
// "2026-12-22"
std::string day_of(int64_t micros);
// Microseconds of 00:00 UTC of a day given as YYYY-MM-DD; false when it is not one.
bool day_start(const std::string &day, int64_t *micros);

// "1-3 5 9"
std::string passes_text(const std::vector<pass_range> &passes);
std::vector<pass_range> passes_from_text(const std::string &text);
