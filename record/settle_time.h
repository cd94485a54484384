// How long a line pair's lines took to settle in one direction, as a run
// keeps it: the worst over its passes.
#pragma once

#include <string>
#include <vector>

// After writing a pattern the check waits at most this long for the lines
// to settle; a pair whose lines take longer than a quarter of it is
// marginal. The page draws the records' times against both.
enum : long { settle_budget_micros = 1000, marginal_beyond_micros = settle_budget_micros / 4 };

struct settle_time {
    int pair = 0;           // 0 to 31
    std::string direction;  // "lower_to_upper" or "upper_to_lower"
    long micros = 0;        // from writing a pattern until the lines read it
    bool marginal = false;  // named marginal by the check
    bool operator==(const settle_time &other) const
    {
        return pair == other.pair && direction == other.direction && micros == other.micros &&
               marginal == other.marginal;
    }
};

// "0L1 0U1 5L400m ...", as the store and the CSV keep them: the pair, L
// (lower_to_upper) or U (upper_to_lower), the microseconds, m when marginal.
std::string settle_times_text(const std::vector<settle_time> &times);
// The times of that text; throws std::invalid_argument on one it does not make.
std::vector<settle_time> settle_times_from_text(const std::string &text);
