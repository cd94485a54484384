// The page's settle times: for the runs a filter chooses, of their latest
// days, each pair and direction's median, 95th percentile and worst drawn
// against the check's marginal limit and budget, the cards named marginal,
// and the daily median at each station of the pairs that stand out, where
// a fixture wearing out shows at one station on every card.
#pragma once

#include <functional>
#include <string>

#include "results/figures.h"
#include "results/store.h"

// The days whose runs the section reads: the latest run's day and those
// before it, so that a page of a million runs reads a few days of them.
const long margin_days = 7;
// The most pairs and directions listed and followed day by day as standing
// out; where none does, the few of the highest times.
const size_t standout_rows = 6, highest_shown = 2;
// The cards named on one row; the rest are counted.
const size_t cards_named = 12;

// The section's HTML; card_link makes a serial a link to its card. Nothing
// when the filter chooses no runs.
std::string margins_section(results_store &store, const run_filter &filter, day_clock &clock,
                            const std::function<std::string(const std::string &serial)> &card_link);
