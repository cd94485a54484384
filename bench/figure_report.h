// One line per figure: what was measured, its limit, the ratio of the two and
// whether the limit is met.
#pragma once

#include <string>
#include <vector>

struct figure {
    std::string name;
    double measured;
    std::string unit;
    double limit;
    bool at_most; // the limit is an upper bound (else a lower one)
    std::string how; // the runs behind the figure, for the reader
};

// Prints the figures as a table; true when every one meets its limit.
bool report_figures(const std::vector<figure> &figures);

double median(std::vector<double> values);
