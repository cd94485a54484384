// The shift's figures at the foot of the screen, read from the records as
// tarnovelix-results works them out.
#pragma once

#include <stdint.h>

#include <string>

#include "results/store_url.h"
#include "station/lane.h"

// The runs of the station since the shift began (microseconds since 1970),
// in the store chosen as the checks choose it. Never throws: what went
// wrong is in problem.
shift_figures read_shift_figures(const store_choice &store, const std::string &station, int64_t since_us);
