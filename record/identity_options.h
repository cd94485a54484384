// The options that name a run: the check takes each of them; the station
// takes those of its whole shift and gives each check it starts the ones it
// knows (the scanned serial, the signed-in operator, the run's id). One table
// for both programs' parsing and for the check's command line that the
// station writes, so that an option cannot be taken by one and lost by the
// other.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "record/run_identity.h"

struct identity_option {
    const char *name;                                   // "--serial"
    std::string run_identity::*field;                   // the field its value fills
    std::string (*problem)(const std::string &value);   // as the *_problem of value_rules.h
    bool station_takes;  // also the station's own option, for every check of its shift
    bool passed_on;      // given by the station to each check, when the station has it
};

extern const std::array<identity_option, 8> identity_options;

// The words that give the check the passed-on fields of identity that are
// not empty, each option followed by its value, in the table's order.
std::vector<std::string> identity_arguments(const run_identity &identity);
