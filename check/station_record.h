// A check as the station's records keep it, with its verdict or without.
#pragma once

#include <stdint.h>

#include "check/report.h"
#include "record/run_record.h"

run_record station_record(const check_result &result);

