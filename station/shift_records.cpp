#include "station/shift_records.h"

#include "results/figures.h"
#include "results/store.h"

#include <chrono>

namespace {

// A store that does not answer within it leaves the foot saying so.
const std::chrono::seconds figures_time(10);

} // namespace

shift_figures read_shift_figures(const store_choice &store, const std::string &station, int64_t since_us)
{
    shift_figures figures;
    try {
        run_filter filter;
        filter.since_us = since_us;
        filter.station = station;
        day_clock utc(true);
        line_tally tally(utc, 0);
        tally.read(*open_chosen_store(store, std::chrono::steady_clock::now() + figures_time), filter, false);
        // Empty when the shift has no run yet.
        yield_row shift = tally.total();
        figures.known = true;
        figures.cards = shift.cards;
        figures.passed = shift.final_passed;
        figures.retests = shift.retests;
        figures.first_pass_yield = first_pass_yield(shift);
    } catch (const std::exception &e) {
        figures.problem = e.what();
    }
    return figures;
}
