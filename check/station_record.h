// A check as the station's records keep it, with its verdict or without.
#pragma once

#include <stdint.h>

#include "check/report.h"
#include "record/run_record.h"

run_record station_record(const check_result &result);

// The run of that identity without failures: as a run that ended without a
// verdict (aborted, error) is kept, with its reason and the passes it finished.
run_record identity_record(const run_identity &identity, run_result result, const std::string &reason,
                             long passes_done, int64_t duration_us);
