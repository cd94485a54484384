// The yield arithmetic against figures worked out by hand: a row per station
// and day, then one over all, as the summary shows them. Runs come in the
// store's order, which is none in particular.
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "results/figures.h"

namespace {

// Days since 1970 of 2026-12-21 and 2026-12-22.
const int monday = 20808, tuesday = 20809;

const run_result pass = run_result::pass, fail = run_result::fail, aborted = run_result::aborted,
                 error = run_result::error;

struct yield_case {
    const char *name;
    std::vector<std::string> stations;
    std::vector<run_outcome> runs;  // serial, station, day, result, attempt
    // station, day, runs, cards, first-pass yield, final yield, retests, no verdict
    std::vector<std::vector<std::string>> rows;
};

void PrintTo(const yield_case &c, std::ostream *out) { *out << c.name; }

std::vector<std::vector<std::string>> summary_rows(const run_outcomes &outcomes)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto &row : yield_by_station_and_day(outcomes))
        rows.push_back({row.station.empty() ? "all" : row.station, row.day.empty() ? "all" : row.day,
                        std::to_string(row.runs), std::to_string(row.cards), percent_text(first_pass_yield(row)),
                        percent_text(final_yield(row)), std::to_string(row.retests),
                        std::to_string(row.unfinished)});
    return rows;
}

const yield_case cases[] = {
    {"one card passed at once", {"A"}, {{"C1", 0, monday, pass, 1}},
     {{"A", "2026-12-21", "1", "1", "100.0 %", "100.0 %", "0", "0"}, {"all", "all", "1", "1", "100.0 %", "100.0 %", "0", "0"}}},
    // C1 fails, then passes; C2 passes: 1 of 2 at once, 2 of 2 at last.
    {"a retest that passes",
     {"A"},
     {{"C1", 0, monday, fail, 1}, {"C1", 0, monday, pass, 2}, {"C2", 0, monday, pass, 1}},
     {{"A", "2026-12-21", "3", "2", "50.0 %", "100.0 %", "1", "0"}, {"all", "all", "3", "2", "50.0 %", "100.0 %", "1", "0"}}},
    // Passed, then failed when checked again: the last run counts.
    {"a card that fails its last run",
     {"A"},
     {{"C1", 0, monday, pass, 1}, {"C1", 0, monday, fail, 2}},
     {{"A", "2026-12-21", "2", "1", "100.0 %", "0.0 %", "1", "0"}, {"all", "all", "2", "1", "100.0 %", "0.0 %", "1", "0"}}},
    // The store gave attempt 2 before attempt 1: the highest is the last.
    {"runs in any order",
     {"A"},
     {{"C1", 0, monday, pass, 2}, {"C1", 0, monday, fail, 1}},
     {{"A", "2026-12-21", "2", "1", "0.0 %", "100.0 %", "1", "0"}, {"all", "all", "2", "1", "0.0 %", "100.0 %", "1", "0"}}},
    // A run without a serial is a run, and in no card's figure.
    {"a run without a serial",
     {"A"},
     {{"C1", 0, monday, pass, 1}, {"", 0, monday, fail, 0}},
     {{"A", "2026-12-21", "2", "1", "100.0 %", "100.0 %", "0", "0"}, {"all", "all", "2", "1", "100.0 %", "100.0 %", "0", "0"}}},
    {"only runs without a serial",
     {"A"},
     {{"", 0, monday, fail, 0}},
     {{"A", "2026-12-21", "1", "0", "-", "-", "0", "0"}, {"all", "all", "1", "0", "-", "-", "0", "0"}}},
    // Failed on Monday, passed on Tuesday: Tuesday saw no first attempt.
    {"a retest on the next day",
     {"A"},
     {{"C1", 0, monday, fail, 1}, {"C1", 0, tuesday, pass, 2}},
     {{"A", "2026-12-21", "1", "1", "0.0 %", "0.0 %", "0", "0"},
      {"A", "2026-12-22", "1", "1", "-", "100.0 %", "1", "0"},
      {"all", "all", "2", "1", "0.0 %", "100.0 %", "1", "0"}}},
    // Each station's own first attempts; over all, C1 twice is one card.
    {"two stations, sorted by name",
     {"B", "A"},
     {{"C1", 0, monday, fail, 1}, {"C1", 1, monday, pass, 2}, {"C2", 1, monday, pass, 1},
      {"C3", 0, monday, fail, 1}},
     {{"A", "2026-12-21", "2", "2", "100.0 %", "100.0 %", "1", "0"},
      {"B", "2026-12-21", "2", "2", "0.0 %", "0.0 %", "0", "0"},
      {"all", "all", "4", "3", "33.3 %", "66.7 %", "1", "0"}}},
    // A run without a verdict (stopped, an error) is in no yield, no card's
    // figure and no attempt: it counts in its own column.
    {"runs without a verdict",
     {"A"},
     {{"C1", 0, monday, aborted, 0}, {"C1", 0, monday, pass, 1}, {"", 0, monday, error, 0}, {"C2", 0, monday, error, 0}},
     {{"A", "2026-12-21", "1", "1", "100.0 %", "100.0 %", "0", "3"},
      {"all", "all", "1", "1", "100.0 %", "100.0 %", "0", "3"}}},
};

class yield_arithmetic : public testing::TestWithParam<yield_case> {};

TEST_P(yield_arithmetic, figures_as_worked_out_by_hand)
{
    const yield_case &c = GetParam();
    EXPECT_EQ(summary_rows({c.stations, c.runs}), c.rows);
}

INSTANTIATE_TEST_SUITE_P(cases, yield_arithmetic, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<yield_case> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

} // namespace
