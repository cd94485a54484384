// The check's findings as the operator reads them, as JUnit XML and as JSON.
#pragma once

#include <string>

#include "check/diagnosis.h"
#include "check/part_population.h"
#include "record/run_identity.h"

// Raised when the reports' layout changes in a way their readers must know.
const int report_format_version = 5;

struct check_result {
    run_identity identity;
    long passes;
    double duration_seconds;  // from the first access to the card to the last
    pair_verdicts verdicts;
    part_population population = {};  // that the verdicts' limits came from
};

int good_pairs(const check_result &result);

// A line per faulty pair, a line per good pair that is marginal
// ("marginal: pair 05 (L5-U26) settles in ..."), then "PASS card at D000: 32
// of 32 line pairs good, 3 passes" or FAIL, with how many of the good pairs
// are marginal where any is.
std::string text_report(const check_result &result);
// One test suite named with the serial, one test case per line pair.
std::string junit_report(const check_result &result);
// Valid against the schema installed beside the program (report.schema.json).
std::string json_report(const check_result &result);
