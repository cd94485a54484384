// The options that name a run: the check takes each of them; the station
// takes those of its whole shift and gives each check it starts the ones it
// knows (the scanned serial, the signed-in operator, the run's id). One table
// for both programs' parsing and for the check's command line that the
// station writes, so that an option cannot be taken by one and lost by the
// other.
#pragma once

#include <string>
#include <vector>

#include "record/run_identity.h"
#include "record/value_rules.h"

struct identity_option {
    const char *name;                                   // "--serial"
    std::string run_identity::*field;                   // the field its value fills
    std::string (*problem)(const std::string &value);   // as the *_problem of value_rules.h
    bool station_takes;  // also the station's own option, for every check of its shift
    bool passed_on;      // given by the station to each check, when the station has it
};

inline constexpr identity_option identity_options[] = {
    {"--serial", &run_identity::serial, serial_problem, false, true},
    {"--operator", &run_identity::operator_name, name_problem, false, true},
    {"--station", &run_identity::station, name_problem, true, true},
    {"--part", &run_identity::part, name_problem, true, true},
    {"--revision", &run_identity::part_revision, name_problem, true, true},
    {"--lot", &run_identity::lot, name_problem, true, true},
    {"--fixture", &run_identity::fixture, name_problem, false, false},
    {"--run-id", &run_identity::run_id, run_id_problem, false, true},
};

// The words that give the check the passed-on fields of identity that are
// not empty, each option followed by its value, in the table's order.
std::vector<std::string> identity_arguments(const run_identity &identity);
