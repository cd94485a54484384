// The engineer's page: one self-contained HTML file, its charts inline SVG,
// nothing fetched from elsewhere, one A4 page when printed.
#pragma once

#include <string>
#include <vector>

#include "results/store.h"

struct report_inputs {
    std::string store;      // as messages name it
    std::string selection;  // "all runs", "2026-12-01 to 2026-12-22, station A"
    std::string generated;  // ISO 8601 UTC
    run_outcomes outcomes;
    std::vector<pair_failure_count> pair_failures;
};

std::string html_report(const report_inputs &inputs);
