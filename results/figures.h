// The engineer's figures, worked out in one pass over the runs as the store
// gives them, card by card: what is held is a card's runs and a row per
// station and period, never the store.
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "results/store.h"

// Days of the runs' starts, in the local time zone (TZ) or in UTC.
class day_clock {
public:
    explicit day_clock(bool utc) : utc_(utc) {}
    // Days since 1970-01-01 of the local date of the instant.
    long day(int64_t micros);
    // The instant the day begins in the clock's zone.
    int64_t day_start(long day) const;
    // "2026-12-21 14:03:05 CET"
    std::string time_text(int64_t micros) const;
    // "UTC", or the local zone as TZ names it and its abbreviation now.
    std::string zone_text() const;
    bool utc() const { return utc_; }
    // Whether its days are UTC's: in UTC, or in a local zone that TZ names
    // as UTC itself (the days the store's kept figures are counted in).
    bool days_of_utc() const;

private:
    bool utc_;
    // The zone's offset from UTC, by quarter of an hour since 1970: the
    // zones' changes fall on quarters of an hour of UTC.
    struct offset {
        int64_t quarter = INT64_MIN;
        long seconds = 0;
    };
    std::array<offset, 512> offsets_;
};

// "2026-12-21" of days since 1970-01-01.
std::string day_text(long day);

// What the runs are grouped by: where, when, what card and who.
enum class slice { station, day, week, month, part, lot, operator_name, fixture };
// "station", "day", ..., "operator", "fixture": as --by names them.
const char *slice_name(slice by);
// The slice of that name; false when there is none.
bool slice_from_name(const std::string &name, slice *by);
// "station, day, week, month, part, lot, operator or fixture"
std::string slice_names();

// Yield of one group of runs (a station in a period, a period, a part, all).
struct yield_row {
    std::string station, period;  // "" when the row covers all
    std::string name;             // of the group in its slice: the station, period, part...; "" for all
    long runs = 0;                // with a verdict, with or without a serial
    long cards = 0;               // distinct serials with a verdict in the group
    long first_attempts = 0;      // cards checked for the first time: their first verdict
    long first_passed = 0;        // of those, passed at once
    long second_passed = 0;       // of those, passed at once or at their second verdict in the group
    long final_passed = 0;        // cards whose last verdict in the group is PASS
    long retests = 0;             // runs of a card after its first verdict
    long unfinished = 0;          // runs without a verdict (aborted, error): in no other figure
    long timed_runs = 0;          // runs with a verdict, whose durations are summed
    int64_t duration_sum_us = 0;
};

// Shares in percent; a negative value when there is nothing to share.
double first_pass_yield(const yield_row &row);
double second_pass_yield(const yield_row &row);
double final_yield(const yield_row &row);
// The mean duration of the runs with a verdict; negative when there are none.
double mean_duration_seconds(const yield_row &row);
// Whether the row's first-pass yield is below the target (a negative target: none).
bool below_target(const yield_row &row, double target);
// "66.7 %", or "-" for a negative share (nothing to share).
std::string percent_text(double share);

// A card whose last verdict is not PASS (or that has none); or, where the
// runs chosen are some of the card's (chooses_runs_of_cards), a card that
// failed in them, which may have passed a later run.
struct failing_card {
    std::string serial, station;  // the station of its last run
    run_outcome last;             // its last run chosen with a verdict, else its last run chosen
    long attempts = 0;            // its verdicts, among all its runs where they are known
    bool passed_later = false;    // its latest verdict among all its runs is PASS
    int64_t latest_us = 0;        // the start of its latest verdict among all its runs, where known
    std::vector<run_outcome> runs;  // those chosen
};

// Periods of the runs' starts in the clock's zone: days, or weeks from Monday.
enum class period_length { day, week };


// "2026-12-21", or "week of 2026-12-21"; the period in days or weeks since 1970.
std::string period_text(period_length length, long period);
// "2026-12" of months since 1970-01.
std::string month_text(long month);

// The runs, fed card by card (each card's runs together), tallied.
class line_tally {
public:
    // failing_kept: the most recent failing cards kept, their runs with
    // them; the others are counted.
    explicit line_tally(day_clock &clock, size_t failing_kept = 200);
    // It points into its own groups.
    line_tally(const line_tally &) = delete;
    line_tally &operator=(const line_tally &) = delete;

    void add(const run_outcome &run);
    // After the last run: the last card tallied.
    void finish();
    // The runs a filter chooses, from the store, then finish().
    void read(results_store &store, const run_filter &filter, bool with_failures);

    // Each card's runs once it is whole, and whether its last verdict is
    // not PASS; not for runs without a serial.
    std::function<void(const std::vector<run_outcome> &card, bool failing)> on_card;

    // A row per station and day (by station, then day), then one over all.
    std::vector<yield_row> by_station_and_day() const;
    // A row per group of the slice (by name, periods oldest first), then one over all.
    std::vector<yield_row> by(slice by) const;
    // A row per station, then one over all.
    std::vector<yield_row> by_station() const;
    yield_row total() const;
    // Days, or weeks when the runs' days span more than 31.
    period_length period_chosen() const;
    // A row per period that has runs, oldest first.
    std::vector<yield_row> by_period(period_length length) const;
    // The pairs that failed on the line, or at a station: runs and cards.
    std::vector<pair_failure_count> pairs(const std::string &station = "") const;
    std::vector<std::string> stations() const;
    // Those that still fail first, then those that passed later; each the
    // most recent last run first.
    std::vector<failing_card> failing() const;
    // Cards that still fail; cards that failed in the runs chosen and passed later.
    long failing_count() const { return failing_count_; }
    long passed_later_count() const { return passed_later_count_; }
    long runs_seen() const { return runs_seen_; }
    // Distinct serials.
    long cards_seen() const { return cards_seen_; }

    // The figures in the store's terms, its failing cards those kept.
    kept_tallies kept() const;
    // The figures that a store kept, as if their runs had been added; the
    // failing cards without their runs.
    void add_kept(const kept_tallies &kept);
    // Each failing card kept, to be given its runs.
    void each_failing_card(const std::function<void(failing_card &)> &complete);

private:
    struct pair_tally {
        long runs = 0, cards = 0;
        std::map<std::string, long> verdicts;
    };
    enum { day_group, week_group, month_group, part_group, lot_group, operator_group, fixture_group, all_group };
    // Station or -1, what the group spans, the day or week.
    typedef std::tuple<int, int, long> group_key;
    int station_index(const std::string &station);
    // The index of a part's, lot's, operator's or fixture's name in its group's list.
    long name_index(int kind, const std::string &name);
    yield_row &group(const group_key &key);
    void tally_card();

    day_clock &clock_;
    size_t failing_kept_;
    std::vector<std::string> stations_;
    std::map<int, std::vector<std::string>> names_;  // by group: the parts', lots', ... names
    std::map<int, std::map<std::string, long>> name_indexes_;
    std::map<group_key, yield_row> groups_;
    // The groups the last cards were counted in, looked up first: cards come
    // in serial order, mostly checked on the same days as the one before.
    std::vector<std::pair<group_key, yield_row *>> recent_groups_;
    size_t recent_next_ = 0;
    // Station or -1: the 32 pairs.
    std::map<int, std::array<pair_tally, 32>> pairs_;
    std::vector<run_outcome> card_;
    std::vector<int> card_stations_;
    std::vector<long> card_days_;
    std::vector<std::array<long, 4>> card_names_;  // each run's part, lot, operator and fixture
    std::vector<failing_card> failing_;  // a heap by newer_last_run: the oldest on top
    long failing_count_ = 0;
    long passed_later_count_ = 0;
    long runs_seen_ = 0;
    long cards_seen_ = 0;
};

// What the runs of one card (or one run without a serial) add to the
// line's kept figures, its days in UTC.
kept_tallies card_contribution(const std::vector<run_outcome> &runs);
// Adds part to sum, or takes it away (sign -1); the failing cards apart.
void add_tallies(kept_tallies &sum, const kept_tallies &part, int sign);

// The pairs, most failed runs first (then by pair), or most cards first.
std::vector<pair_failure_count> pareto_order(std::vector<pair_failure_count> pairs);
std::vector<pair_failure_count> pareto_order_by_cards(std::vector<pair_failure_count> pairs);

// Runs in which each of the 32 pairs failed.
std::vector<long> failures_per_pair(const std::vector<pair_failure_count> &pairs);

// "stuck_low 2, open 1", most first.
std::string verdict_kinds(const pair_failure_count &row);

// PASS, FAIL, or the result without a verdict with its reason.
std::string result_word(run_result result, const std::string &reason);
