// A finished check as the station's records keep it.
#pragma once

#include <stdint.h>

#include "check/report.h"
#include "record/run_record.h"

run_record station_record(const check_result &result);
