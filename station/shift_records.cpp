#include "station/shift_records.h"

#include "results/figures.h"
#include "results/store.h"

shift_figures read_shift_figures(const store_choice &store, const std::string &station, int64_t since_us)
{
    shift_figures figures;
    try {
        run_filter filter;
        filter.since_us = since_us;
        filter.station = station;
        std::vector<yield_row> rows = yield_by_station(open_chosen_store(store)->outcomes(filter));
        // The last row covers all; none when the shift has no run yet.
        yield_row shift = rows.empty() ? yield_row() : rows.back();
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
