// The shift's figures at the foot of the screen, read from the records as
// tarnovelix-results works them out.
#pragma once

#include <stdint.h>

#include <string>

#include "station/lane.h"

// The runs of the station since the shift began (microseconds since 1970),
// in the store that store_url names ("" where there is no place for the
// default store). Never throws: what went wrong is in problem.
shift_figures read_shift_figures(const std::string &store_url, const std::string &station, int64_t since_us);
