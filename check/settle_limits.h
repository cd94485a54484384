// The limit that a part's earlier cards set on each pair's settle time, per
// direction: a card far slower than the cards before it passes today and
// fails in the field first. The limit is robust, so that a slow card among
// the earlier ones moves it little: their median plus six times their
// spread (1.4826 times the median absolute deviation, which is a normal
// population's standard deviation), as part-average testing sets its static
// limits; the spread counted at least 20 us, the grain of a settle time (a
// sixteenth of itself, and the few microseconds of a reading on a busy
// host), so that cards that all settle alike (the spread 0) do not name a
// microsecond's jitter; none below 10 cards, where a median and spread say
// little; the last 50 cards, to follow the part as its lots change.
#pragma once

#include <array>
#include <vector>

#include "record/line_names.h"
#include "record/settle_time.h"

enum : long { population_most_cards = 50, population_least_cards = 10, population_floor_micros = 20 };
const double population_spread_factor = 6;
const double mad_to_sigma = 1.4826;

struct settle_limit {
    long cards = 0;     // earlier cards that measured the pair that way
    double median = 0;  // of their times
    long micros = -1;   // a time beyond it is marginal; -1: fewer cards than population_least_cards
};

// By direction, then pair.
typedef std::array<std::array<settle_limit, line_pairs>, direction_count> settle_limits;

// The limits of the earlier cards' settle times, one list a card.
settle_limits population_limits(const std::vector<std::vector<settle_time>> &cards);
