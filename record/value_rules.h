// The rules of a run's values, which the check applies to its options, the
// station to what is scanned and typed, and the records to what they import.
// Each *_problem gives "" for a value taken, else what is accepted, to follow
// "bad value 'VALUE' for OPTION: ".
#pragma once

#include <string>

// The most passes of a run.
const long most_check_passes = 1000000;

// A serial, as a barcode scanner types it: printable ASCII, no space.
std::string serial_problem(const std::string &value);

// An operator, a station, a part, its revision, a lot or a fixture: a
// person, a place or a name, printable characters, not spaces alone, which
// say nothing.
std::string name_problem(const std::string &value);

// A run's id, as the station gives it to the check that it starts.
std::string run_id_problem(const std::string &value);
