// The yield arithmetic against figures worked out by hand: a row per station
// and day, then one over all, as the summary shows them. Runs come in the
// store's order, which is none in particular.
#include <gtest/gtest.h>

#include <ctype.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "results/figures.h"

namespace {

// Days since 1970 of 2026-12-21 and 2026-12-22.
const int monday = 20808, tuesday = 20809;

const run_result pass = run_result::pass, fail = run_result::fail, aborted = run_result::aborted,
                 error = run_result::error;

// A run as the cases write it: serial, station, day, result, attempt.
struct case_run {
    std::string serial;
    int station;  // in the case's stations
    int day;
    run_result result;
    long attempt;
};

struct yield_case {
    const char *name;
    std::vector<std::string> stations;
    std::vector<case_run> runs;
    // station, day, runs, cards, first-pass yield, final yield, retests, no verdict
    std::vector<std::vector<std::string>> rows;
};

void PrintTo(const yield_case &c, std::ostream *out) { *out << c.name; }

// The runs in the store's order for the tally, card by card (those without
// a serial first), each card's in the order the case gives them; at noon UTC.
std::vector<run_outcome> card_by_card(const std::vector<std::string> &stations, const std::vector<case_run> &runs)
{
    std::vector<run_outcome> outcomes;
    for (const auto &run : runs) {
        run_outcome outcome;
        outcome.serial = run.serial;
        outcome.station = stations[size_t(run.station)];
        outcome.run_id = "run-" + std::to_string(outcomes.size());
        outcome.started_us = int64_t(run.day) * 86400000000 + 43200000000;
        outcome.result = run.result;
        outcome.attempt = run.attempt;
        outcomes.push_back(outcome);
    }
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const run_outcome &a, const run_outcome &b) { return a.serial < b.serial; });
    return outcomes;
}

std::vector<std::vector<std::string>> summary_rows(const std::vector<run_outcome> &outcomes)
{
    day_clock utc(true);
    line_tally tally(utc);
    for (const auto &run : outcomes)
        tally.add(run);
    tally.finish();
    std::vector<std::vector<std::string>> rows;
    for (const auto &row : tally.by_station_and_day())
        rows.push_back({row.station.empty() ? "all" : row.station, row.period.empty() ? "all" : row.period,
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

std::string case_name(const char *text)
{
    std::string name;
    for (const char *c = text; *c; ++c)
        name += isalnum((unsigned char)*c) ? *c : '_';
    return name;
}

class yield_arithmetic : public testing::TestWithParam<yield_case> {};

TEST_P(yield_arithmetic, figures_as_worked_out_by_hand)
{
    const yield_case &c = GetParam();
    EXPECT_EQ(summary_rows(card_by_card(c.stations, c.runs)), c.rows);
}

INSTANTIATE_TEST_SUITE_P(cases, yield_arithmetic, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<yield_case> &info) { return case_name(info.param.name); });

// The Pareto of a line and of its stations, by runs and by distinct cards.
struct failed_run {
    std::string serial;
    int station;
    std::vector<std::pair<int, const char *>> failures;  // pair, direction
};

// pair, runs, cards, as the pareto orders them
typedef std::vector<std::vector<long>> pareto_rows;

struct pareto_case {
    const char *name;
    std::vector<failed_run> runs;
    pareto_rows line_by_runs, line_by_cards;
    std::vector<pareto_rows> stations_by_runs;  // of A, B
};

void PrintTo(const pareto_case &c, std::ostream *out) { *out << c.name; }

pareto_rows rows_of(const std::vector<pair_failure_count> &pairs)
{
    pareto_rows rows;
    for (const auto &pair : pairs)
        rows.push_back({pair.pair, pair.failed_runs, pair.cards});
    return rows;
}

const std::vector<failed_run> retested_ten_times = [] {
    std::vector<failed_run> runs(10, failed_run{"C1", 0, {{5, "lower_to_upper"}}});
    runs.push_back({"C2", 0, {{3, "lower_to_upper"}}});
    runs.push_back({"C3", 1, {{3, "upper_to_lower"}}});
    return runs;
}();

const pareto_case pareto_cases[] = {
    // A card retested ten times is one card, not a worn connector.
    {"one card retested ten times",
     retested_ten_times,
     {{5, 10, 1}, {3, 2, 2}},
     {{3, 2, 2}, {5, 10, 1}},
     {{{5, 10, 1}, {3, 1, 1}}, {{3, 1, 1}}}},
    // Both directions of a pair in one run are one failed run.
    {"both directions in one run",
     {{"C1", 0, {{7, "lower_to_upper"}, {7, "upper_to_lower"}}}, {"C2", 0, {}}},
     {{7, 1, 1}},
     {{7, 1, 1}},
     {{{7, 1, 1}}, {}}},
    // At each station the card counts once; on the line, once in all.
    {"one card failing at two stations",
     {{"C1", 0, {{2, "lower_to_upper"}}}, {"C1", 1, {{2, "lower_to_upper"}}}, {"C2", 1, {{9, "lower_to_upper"}}}},
     {{2, 2, 1}, {9, 1, 1}},
     {{2, 2, 1}, {9, 1, 1}},
     {{{2, 1, 1}}, {{2, 1, 1}, {9, 1, 1}}}},
    // Nothing says two runs without a serial were one card.
    {"runs without a serial",
     {{"", 0, {{4, "lower_to_upper"}}}, {"", 0, {{4, "lower_to_upper"}}}, {"C1", 0, {{4, "lower_to_upper"}}}},
     {{4, 3, 3}},
     {{4, 3, 3}},
     {{{4, 3, 3}}, {}}},
};

class pareto_arithmetic : public testing::TestWithParam<pareto_case> {};

TEST_P(pareto_arithmetic, runs_and_cards_as_worked_out_by_hand)
{
    const pareto_case &c = GetParam();
    std::vector<run_outcome> runs;
    for (const auto &failed : c.runs) {
        run_outcome run;
        run.serial = failed.serial;
        run.station = failed.station == 0 ? "A" : "B";
        run.run_id = "run-" + std::to_string(runs.size());
        run.started_us = int64_t(monday) * 86400000000 + int64_t(runs.size()) * 1000000;
        run.result = failed.failures.empty() ? pass : fail;
        run.attempt = failed.serial.empty() ? 0 : 1;
        for (const auto &[pair, direction] : failed.failures)
            run.failures.push_back({pair, direction, "stuck_low", "", {}});
        runs.push_back(run);
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const run_outcome &a, const run_outcome &b) { return a.serial < b.serial; });
    day_clock utc(true);
    line_tally tally(utc);
    for (const auto &run : runs)
        tally.add(run);
    tally.finish();
    EXPECT_EQ(rows_of(pareto_order(tally.pairs())), c.line_by_runs);
    EXPECT_EQ(rows_of(pareto_order_by_cards(tally.pairs())), c.line_by_cards);
    EXPECT_EQ(rows_of(pareto_order(tally.pairs("A"))), c.stations_by_runs[0]);
    EXPECT_EQ(rows_of(pareto_order(tally.pairs("B"))), c.stations_by_runs[1]);
}

INSTANTIATE_TEST_SUITE_P(cases, pareto_arithmetic, testing::ValuesIn(pareto_cases),
                         [](const testing::TestParamInfo<pareto_case> &info) { return case_name(info.param.name); });

// The cards whose last verdict is not PASS, the latest first; a card with no
// verdict at all is among them with its last result.
TEST(failing_cards, last_verdict_not_pass_latest_first_and_only_the_latest_kept)
{
    struct card_run {
        const char *serial;
        run_result result;
        long attempt;
    };
    const card_run runs[] = {
        {"C1", fail, 1}, {"C1", pass, 2},     // passed at last
        {"C2", pass, 1}, {"C2", fail, 2},     // failed when checked again
        {"C3", fail, 1}, {"C3", aborted, 0},  // stopped after its verdict: the verdict stands
        {"C4", error, 0},                     // never had a verdict
        {"C5", pass, 1}, {"C5", aborted, 0},
    };
    std::vector<run_outcome> outcomes;
    for (const auto &run : runs) {
        run_outcome outcome;
        outcome.serial = run.serial;
        outcome.station = "A";
        outcome.run_id = "run-" + std::to_string(outcomes.size());
        // C4's last, then C3's, then C2's: C4 started latest.
        outcome.started_us = int64_t(monday) * 86400000000 +
                             int64_t(run.serial[1] == '4' ? 9000 : run.serial[1] == '2' ? 10 : 100 + outcomes.size());
        outcome.result = run.result;
        outcome.reason = run.result == error ? "the card in use" : "";
        outcome.attempt = run.attempt;
        outcomes.push_back(outcome);
    }
    run_outcome unnamed;
    unnamed.station = "A";
    unnamed.run_id = "unnamed";
    unnamed.started_us = 1;
    unnamed.result = fail;
    outcomes.push_back(unnamed);
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const run_outcome &a, const run_outcome &b) { return a.serial < b.serial; });
    for (size_t kept : {size_t(200), size_t(2)}) {
        SCOPED_TRACE(kept);
        day_clock utc(true);
        line_tally tally(utc, kept);
        std::vector<std::pair<std::string, bool>> seen;
        tally.on_card = [&](const std::vector<run_outcome> &card, bool failing) {
            seen.push_back({card.front().serial, failing});
        };
        for (const auto &run : outcomes)
            tally.add(run);
        tally.finish();
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                            {"C1", false}, {"C2", true}, {"C3", true}, {"C4", true}, {"C5", false}}));
        std::vector<std::vector<std::string>> failing;
        for (const auto &card : tally.failing())
            failing.push_back({card.serial, result_word(card.last.result, card.last.reason),
                               std::to_string(card.attempts), std::to_string(card.runs.size())});
        std::vector<std::vector<std::string>> expected = {
            {"C4", "error: the card in use", "0", "1"}, {"C3", "FAIL", "1", "2"}, {"C2", "FAIL", "2", "2"}};
        expected.resize(std::min(kept, expected.size()));
        EXPECT_EQ(failing, expected);
        EXPECT_EQ(tally.failing_count(), 3);
    }
}

// Days in the zone the page names, across a change of the clocks; weeks
// from Monday once the runs span more than 31 days.
TEST(periods, local_days_and_weeks)
{
    const char *earlier = getenv("TZ");
    std::string kept = earlier ? earlier : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const int64_t hour = 3600000000;
    // 2026-03-29 00:00 UTC; the clocks go from 02:00 CET to 03:00 CEST at 01:00 UTC.
    const int64_t march_29 = int64_t(20541) * 86400000000;
    struct {
        int64_t at;
        bool utc;
        const char *day, *time;
    } cases[] = {
        {march_29 - hour - 1000000, false, "2026-03-28", "2026-03-28 23:59:59 CET"},
        {march_29 - hour, false, "2026-03-29", "2026-03-29 00:00:00 CET"},
        {march_29 - hour, true, "2026-03-28", "2026-03-28 23:00:00 UTC"},
        {march_29 + hour - 1000000, false, "2026-03-29", "2026-03-29 01:59:59 CET"},
        {march_29 + hour, false, "2026-03-29", "2026-03-29 03:00:00 CEST"},
        {march_29 + 22 * hour - 1000000, false, "2026-03-29", "2026-03-29 23:59:59 CEST"},
        {march_29 + 22 * hour, false, "2026-03-30", "2026-03-30 00:00:00 CEST"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        day_clock clock(c.utc);
        // Twice: the second from what the clock has seen.
        EXPECT_EQ(day_text(clock.day(c.at)), c.day);
        EXPECT_EQ(day_text(clock.day(c.at)), c.day);
        EXPECT_EQ(clock.time_text(c.at), c.time);
    }
    EXPECT_EQ(day_clock(true).zone_text(), "UTC");
    EXPECT_EQ(day_clock(false).zone_text().rfind("local time (TZ Europe/Berlin, ", 0), 0u);

    // 2026-12-21 is a Monday; runs at noon UTC, in Berlin the same day.
    for (int span : {31, 32}) {
        SCOPED_TRACE(span);
        day_clock clock(false);
        line_tally tally(clock);
        for (int day : {monday, monday + 2, monday + 6, monday + 7, monday + span - 1}) {
            run_outcome run;
            run.serial = "C" + std::to_string(day);
            run.station = "A";
            run.run_id = "r" + std::to_string(day);
            run.started_us = int64_t(day) * 86400000000 + 12 * hour;
            run.result = pass;
            run.attempt = 1;
            tally.add(run);
        }
        tally.finish();
        period_length length = tally.period_chosen();
        EXPECT_EQ(length, span > 31 ? period_length::week : period_length::day);
        std::vector<std::string> periods;
        for (const auto &row : tally.by_period(length))
            periods.push_back(row.period + ": " + std::to_string(row.cards));
        if (span > 31)
            EXPECT_EQ(periods, (std::vector<std::string>{"week of 2026-12-21: 3", "week of 2026-12-28: 1",
                                                         "week of 2027-01-18: 1"}));
        else
            EXPECT_EQ(periods.size(), 5u);
    }
    if (earlier)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
