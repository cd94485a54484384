// The check's findings as the operator reads them, as JUnit XML and as JSON.
#pragma once

#include <stdint.h>

#include <string>

#include "check/diagnosis.h"

struct check_result {
    uint16_t card;  // I/O base
    long passes;
    pair_verdicts verdicts;
};

int good_pairs(const check_result &result);

// A line per faulty pair, then "PASS card at D000: 32 of 32 line pairs good, 3 passes" or FAIL.
std::string text_report(const check_result &result);
// One test case per line pair.
std::string junit_report(const check_result &result);
std::string json_report(const check_result &result);
