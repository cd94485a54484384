/*
 * Turns a check's result into a run record: identity, passes and duration first, then one walk
 * over pairs and directions that appends failures and settle times.
 */
#include "check/station_record.h"

#include <math.h>

#include "record/run_fields.h"

run_record station_record(const check_result &result)
{
    const run_identity &identity = result.identity;
    run_record run = identity_record(identity, run_result::fail, "", result.passes,
                                       llround(result.duration_seconds * 1e6));
    // Replaces the fail passed above: one pair that is not good fails the run.
    run.result = good_pairs(result) == line_pairs ? run_result::pass : run_result::fail;
    for (int pair = 0; pair < line_pairs; ++pair)
        for (direction way : both_directions) {
            const direction_verdict &verdict = result.verdicts[size_t(pair)].directions[direction_index(way)];
            if (verdict.state != pair_state::good)
                run.failures.push_back({pair, direction_id(way), pair_state_id(verdict.state),
                                        cut_to_length(verdict.message, longest_text("pair_failures", "message")),
                                        verdict.failing});
            // Apart from the state test, so a direction that failed can still add its time; a
            // negative time adds none.
            if (verdict.settle_micros >= 0)
                run.settle_times.push_back({pair, direction_id(way), verdict.settle_micros, verdict.marginal});
        }
    return run;
}
