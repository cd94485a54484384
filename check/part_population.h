// The settle times of the part's earlier cards, read from the store that the
// run is recorded to before the card is touched, and the limits they set.
#pragma once

#include <stdio.h>

#include <chrono>

#include "check/settle_limits.h"
#include "record/run_identity.h"
#include "results/store_url.h"

// The most the check waits for its store before it starts: a store that is
// slow or down leaves the check to the budget's share alone.
const std::chrono::milliseconds population_read_time(2000);

struct part_population {
    bool read = false;  // the store answered
    long cards = 0;     // earlier cards of the part read, up to population_most_cards
    settle_limits limits;
};

// None with no store (--no-record) or no part named. The card that the run
// names is not among its own earlier cards. One line on warnings where the
// store does not answer within population_read_time.
part_population read_part_population(const run_identity &identity, const store_choice *store, const char *program,
                                     FILE *warnings = stderr);
