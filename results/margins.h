// How long the line pairs took to settle over many runs: per pair and
// direction, the median, the 95th percentile and the worst of the runs'
// settle times, and the cards the check named marginal on it.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "record/line_names.h"
#include "record/run_record.h"

// How many runs took each time, in microseconds: bounded by the times a
// check can measure, not by the runs.
typedef std::map<long, long> time_counts;

struct margin_row {
    int pair = 0;
    std::string direction;        // "lower_to_upper" or "upper_to_lower"
    long runs = 0;                // runs that measured it
    double median = 0;            // the middle time, or the mean of the two middle ones
    long p95 = 0;                 // the nearest rank: the ceil(0.95 n)-th time from the shortest
    long worst = 0;
    long marginal_runs = 0;       // runs that named it marginal
    std::set<std::string> cards;  // serials of those runs; a run without a serial names none
};

class margin_tally {
public:
    void add(const run_record &run);
    // The pairs and directions measured in some run, by pair then direction.
    std::vector<margin_row> rows() const;
    long runs_measured() const { return runs_measured_; }
    long runs_unmeasured() const { return runs_unmeasured_; }

private:
    struct times {
        time_counts micros;
        long runs = 0;
        long marginal_runs = 0;
        std::set<std::string> cards;
    };
    std::array<std::array<times, 2>, line_pairs> times_;
    long runs_measured_ = 0, runs_unmeasured_ = 0;
};

// The median of the times, and their 95th percentile by nearest rank; both
// 0 for none.
double median_of(const time_counts &counts);
long percentile_95_of(const time_counts &counts);
// "12" or "12.5": a median of whole microseconds.
std::string micros_text(double micros);
