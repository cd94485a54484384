// One finished check as the station keeps it: who checked which card, where,
// when, the line pairs that were not good and how long each pair took to
// settle. The check makes it; the
// records store, export and count it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "record/pass_range.h"
#include "record/run_identity.h"
#include "record/settle_time.h"

// A line pair in one direction that was not good.
struct pair_failure {
    int pair = 0;             // 0 to 31: lower line Lk with upper line U(31-k)
    std::string direction;    // "lower_to_upper" or "upper_to_lower"
    std::string verdict;      // the verdict's id: "stuck_low", "open", ...
    std::string message;      // the verdict in plain words
    std::vector<pass_range> failing;  // the passes it failed in, from 1, in order
};

// How a run ended: with the card's verdict, or without one, stopped
// (aborted: a signal) or failing (error: a refused port, the card in use, a
// report that cannot be written, no card found).
enum class run_result { pass, fail, aborted, error };

// "pass", "fail", "aborted", "error": as stored and exported.
const char *run_result_id(run_result result);
// The result of that id; false when there is none.
bool run_result_from_id(const std::string &id, run_result *result);

struct run_record {
    std::string run_id;       // unique, made by the station: a record sent twice counts once
    std::string serial;       // empty: the card was not named, and counts in no per-card figure
    std::string operator_name;
    std::string station;
    std::string part, part_revision, lot, fixture;  // as run_identity has them
    card_identity card;
    int64_t started_us = 0;   // microseconds since 1970 (UTC)
    int64_t duration_us = 0;
    long passes = 0;
    run_result result = run_result::fail;
    std::string reason;       // why a run without a verdict ended; empty for a verdict
    std::string program_version;
    long attempt = 0;         // of this serial among its verdicts, oldest first; 0 without a
                              // verdict or serial; assigned by the store
    std::vector<pair_failure> failures;
    std::vector<settle_time> settle_times;  // by pair, then direction; only those that settled;
                                            // none in a run recorded before the check measured them
};

// A fresh random run id (an RFC 4122 version 4 UUID).
std::string new_run_id();
// Whether text is a run id as new_run_id writes it: 8-4-4-4-12 lower-case
// hexadecimal digits.
bool is_run_id(const std::string &text);

// The run of that identity without failures: as a run that ended without a
// verdict (aborted, error) is kept, with its reason and the passes it finished.
run_record identity_record(const run_identity &identity, run_result result, const std::string &reason,
                           long passes_done, int64_t duration_us);

// Whether the run ended with the card's verdict, pass or fail.
inline bool has_verdict(const run_record &run)
{
    return run.result == run_result::pass || run.result == run_result::fail;
}
