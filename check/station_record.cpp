#include "check/station_record.h"

#include <math.h>

#include "record/run_fields.h"

run_record identity_record(const run_identity &identity, run_result result, const std::string &reason,
                             long passes_done, int64_t duration_us)
{
    run_record run;
    run.run_id = identity.run_id;
    run.serial = identity.serial;
    run.operator_name = identity.operator_name;
    run.station = identity.station;
    run.part = identity.part;
    run.part_revision = identity.part_revision;
    run.lot = identity.lot;
    run.fixture = identity.fixture;
    run.card = identity.card;
    run.started_us = identity.started_us;
    run.duration_us = duration_us;
    run.passes = passes_done;
    run.result = result;
    run.reason = cut_to_length(reason, longest_text("runs", "reason"));
    run.program_version = identity.program_version;
    return run;
}

run_record station_record(const check_result &result)
{
    const run_identity &identity = result.identity;
    run_record run = identity_record(identity, run_result::fail, "", result.passes,
                                       llround(result.duration_seconds * 1e6));
    run.result = good_pairs(result) == line_pairs ? run_result::pass : run_result::fail;
    for (int pair = 0; pair < line_pairs; ++pair)
        for (direction way : both_directions) {
            const direction_verdict &verdict = result.verdicts[size_t(pair)].directions[direction_index(way)];
            if (verdict.state != pair_state::good)
                run.failures.push_back({pair, direction_id(way), pair_state_id(verdict.state),
                                        cut_to_length(verdict.message, longest_text("pair_failures", "message")),
                                        verdict.failing});
        }
    return run;
}
