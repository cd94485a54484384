// The rules of the check's own values, for the check's options and for the
// station, which refuses them as the check would; those of a serial and a
// name are the run's (record/value_rules.h). Each *_problem gives "" for a
// value taken, else what is accepted, to follow "bad value 'VALUE' for OPTION: ".
#pragma once

#include <string>

#include "record/value_rules.h"

// --passes: a whole number from 1 to most_check_passes; 0 when it is not one.
long check_passes_of(const std::string &value);
std::string passes_problem(const std::string &value);

// --fixture-limit: a whole number from 1 to most_fixture_insertions; 0 when it is not one.
const long most_fixture_insertions = 999999999;
long fixture_limit_of(const std::string &value);
std::string fixture_limit_problem(const std::string &value);

// The host name, as the station's name by default; "" when it cannot be one.
std::string host_station_name();
