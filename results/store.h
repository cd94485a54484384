// Where the runs are kept: an SQLite file on the station, or the PostgreSQL
// database that all stations of a line share. Every statement takes its
// values as bound parameters; every record is written in one transaction.
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "record/run_record.h"
#include "record/station_state.h"
#include "results/sql_connection.h"
#include "results/store_error.h"
#include "results/store_url.h"

// send_all was given a run whose id is held by another run (other facts
// under the same id, as same_run has it): stored already, or given to
// send_all before it. Nothing of its batch, nor after it, is sent; the
// batches before it are stored.
struct run_conflict : store_error {
    run_conflict(const std::string &run_id, bool stored, long unsent)
        : store_error("run " + run_id + ": run_id: another run of this id is " +
                          (stored ? "in the store" : "among the runs before it") + ", with other facts",
                      "", true),
          unsent(unsent)
    {
    }
    long unsent;  // of the runs given to send_all, those not stored
};

// The runs a question is about; empty, zero or a pair of -1: any.
struct run_filter {
    int64_t since_us = 0;   // started at or after
    int64_t until_us = 0;   // started before
    std::string station;
    std::string serial;
    int pair = -1;          // runs in which this line pair failed
    std::string fixture;    // runs on this fixture
    std::string part, part_revision, lot, operator_name;  // runs of this part, revision, lot, operator
    std::string after_run_id;       // recorded after this run, which must be stored
    int64_t recorded_since_us = 0;  // recorded at or after
    int64_t recorded_until_us = 0;  // recorded before
    std::string run_id;             // the run of this id
};

// The order runs are given in.
enum class run_order {
    started,   // by their start, then run id
    recorded,  // as the store took them: a run sent late from a spool after those taken before it
};

// What the line's figures need of a run.
struct run_outcome {
    std::string serial;  // empty: the card was not named
    std::string station;
    std::string run_id;
    int64_t started_us = 0;
    run_result result = run_result::error;
    std::string reason;  // of a result without a verdict
    long attempt = 0;
    // The line pairs that failed and how: pair, direction and verdict only.
    std::vector<pair_failure> failures;
    std::string operator_name, part, part_revision, lot, fixture, pci_address;
    int64_t duration_us = 0;
    // The card among all its runs, whatever the filter chose, when asked
    // for: its verdicts (-1: not asked), and its latest verdict's result
    // and start.
    long card_verdicts = -1;
    run_result card_latest = run_result::error;
    int64_t card_latest_us = 0;
};

// Whether a filter chooses some of a card's runs rather than all of them
// (a serial alone chooses all of one card's).
bool chooses_runs_of_cards(const run_filter &filter);
// Whether a filter chooses every run of the store: the whole line.
bool chooses_every_run(const run_filter &filter);

// How often one line pair failed, for the Pareto of failing pairs.
struct pair_failure_count {
    int pair;
    long failed_runs;                      // runs in which it failed, in either direction
    long cards = 0;                        // distinct cards among them; a run without a serial is one
    std::map<std::string, long> verdicts;  // verdict id: directions and runs in which it was given
};

// How much one fixture (a loopback connector) was used.
struct fixture_use {
    std::string fixture;  // empty: runs that named none
    long runs;            // insertions: each run is a card plugged in
    long cards;           // distinct serials
    long failed_runs;
};

// The bounds of the check durations' histogram, in microseconds: a run of
// a verdict counts in each bucket whose bound it is within.
const int64_t duration_buckets_us[] = {1000000, 2000000, 5000000, 10000000, 20000000, 30000000, 60000000,
                                       120000000, 300000000, 600000000};
const size_t duration_buckets = sizeof duration_buckets_us / sizeof duration_buckets_us[0];

// The runs of one station, result and part, as the line's monitoring reads them.
struct run_tally {
    std::string station, result, part;
    long runs = 0;
    int64_t last_started_us = 0, last_recorded_us = 0;
    // Of its runs with a verdict: how many, within each bucket's bound, and
    // their durations summed.
    long timed = 0;
    std::vector<long> within = std::vector<long>(duration_buckets, 0);
    int64_t duration_sum_us = 0;
};

// A station's first checks of cards: over its last cards, and since a time.
struct station_first_passes {
    std::string station;
    long last_cards = 0, last_passed = 0;    // its latest first attempts, up to watched_cards
    long recent_cards = 0, recent_passed = 0;  // first attempts started since the time asked
};
const long watched_cards = 50;

// A pair failing at one station on card after card: of the station's
// latest runs with a verdict, the distinct cards of those, newest first,
// in which the pair failed, until one in which it did not.
struct pair_streak {
    std::string station;
    int pair;
    long cards;
};

// Runs in which a pair failed with a verdict, in either direction.
struct pair_verdict_count {
    int pair;
    std::string verdict;
    long runs;
};

struct line_watch {
    std::vector<run_tally> tallies;  // by station, result and part
    std::vector<station_first_passes> first_passes;  // by station
    std::vector<pair_streak> streaks;  // of two cards or more, by station and pair
    std::vector<pair_verdict_count> pair_verdicts;  // by pair and verdict
    std::vector<station_state> stations;  // as each said last, by station
};

// The line's figures as the store keeps them up while runs are recorded,
// in the terms of the line's tally (figures.h), its days in UTC: every
// group of runs with its counts, the pairs' failures, the cards counted
// and the cards whose latest verdict is not PASS.
struct kept_tallies {
    struct group {
        bool at_station = false;  // a station's group, or the line's
        std::string station;
        int kind = 0;         // what the group spans: a day, a part, all...
        int64_t period = 0;   // of a day, week or month
        std::string name;     // of a part, lot, operator or fixture
        bool operator<(const group &other) const
        {
            return std::tie(at_station, station, kind, period, name) <
                   std::tie(other.at_station, other.station, other.kind, other.period, other.name);
        }
    };
    // A yield_row's counts, in its order: runs, cards, first_attempts,
    // first_passed, second_passed, final_passed, retests, unfinished,
    // timed_runs, duration_sum_us.
    typedef std::array<int64_t, 10> group_counts;
    struct pair_key {
        bool at_station = false;
        std::string station;
        int pair = 0;
        std::string verdict;  // "": the pair's runs and cards; else its runs with that verdict
        bool operator<(const pair_key &other) const
        {
            return std::tie(at_station, station, pair, verdict) <
                   std::tie(other.at_station, other.station, other.pair, other.verdict);
        }
    };
    typedef std::array<int64_t, 2> pair_counts;  // runs, cards
    struct card {
        std::string serial, station, reason;  // of its last verdict, or its last run without one
        int64_t started_us = 0;
        run_result result = run_result::error;
        long attempts = 0;  // its verdicts
    };
    std::map<group, group_counts> groups;
    std::map<pair_key, pair_counts> pairs;
    int64_t cards = 0;    // named cards
    int64_t failing = 0;  // named cards whose last verdict is not PASS
    std::vector<card> failing_cards;  // the most recent last run first, as many as asked for
};

class results_store {
public:
    virtual ~results_store() = default;

    // Stores the run and its failures and numbers its attempt; false when a
    // run of that id is stored already (and nothing changes).
    virtual bool record(const run_record &run) = 0;
    // The same, and what its station said of itself as tell_state keeps it,
    // in the run's transaction; neither when the run is stored already.
    virtual bool record(const run_record &run, const station_state &said) = 0;
    // Each run as record() stores it, each batch in one transaction, in
    // their order, the store's answer not awaited: the database stores the
    // batch while the caller reads the next. How many runs of the batches
    // stored since the last call were stored already. A batch that fails
    // throws, those before it stored, none after it sent; a run_conflict
    // before its batch is sent.
    virtual long send_all(std::vector<run_record> runs) = 0;
    // Until every batch sent is stored; how many runs of those were there already.
    virtual long finish_sending() = 0;
    // How many runs to a batch of send_all: a round trip and a commit for
    // each batch rather than each run.
    virtual size_t batch_runs() const = 0;

    // Card by card: by serial (the runs without one first), each card's
    // runs by start, one run at a time, with its failures when asked: the
    // memory used does not grow with the store. with_card_latest: each run
    // with its card's latest verdict among all its runs, where the filter
    // chooses_runs_of_cards.
    virtual void each_outcome(const run_filter &filter, bool with_failures,
                              const std::function<void(const run_outcome &)> &take,
                              bool with_card_latest = false) = 0;
    virtual long count_runs(const run_filter &filter) = 0;
    // The start of the latest run the filter chooses; 0 when it chooses none.
    virtual int64_t latest_start(const run_filter &filter) = 0;
    // By pair.
    virtual std::vector<pair_failure_count> pair_failures(const run_filter &filter) = 0;
    // By fixture's name.
    virtual std::vector<fixture_use> fixtures(const run_filter &filter) = 0;
    // In that order, each with its failures, one at a time: the memory used
    // does not grow with the store. store_error when filter.after_run_id is
    // not stored.
    virtual void each_run(const run_filter &filter, const std::function<void(const run_record &)> &take,
                          run_order order = run_order::started) = 0;
    // What the line's monitoring and page watch: the runs' tallies, first
    // passes since recent_since_us, failing pairs, the stations' states.
    virtual line_watch watch(int64_t recent_since_us) = 0;
    // Keeps what a station says of itself, its heard_us the store's time,
    // unless it said something later already; one without lanes (a
    // check's) leaves the lanes, operator and spool said before.
    virtual void tell_state(const station_state &state) = 0;
    // The figures kept, with the failing_cards most recent cards that
    // still fail; none while runs recorded are still to be tallied (just
    // recorded, or after an upgrade or a crash until the next writer).
    virtual std::optional<kept_tallies> kept(size_t failing_cards) = 0;

    // The settle times of the latest pass of each of the last `cards` cards
    // of a part that kept them, newest first: cards named by a serial, other
    // than other_than (the card about to be checked), each once.
    virtual std::vector<std::vector<settle_time>> part_settle_times(const std::string &part,
                                                                    const std::string &other_than, long cards) = 0;

    // each_run's runs, kept: for the few runs of a card.
    std::vector<run_record> runs(const run_filter &filter);
};

// The schema this program writes and reads.
const int schema_version = 13;

// What a connection is for, which bounds how long the server may spend on
// one of its statements: a station's records and what it shows between
// checks, which must not hold the line; or an engineer's question about the
// whole store (an export, a report, an import), which may read millions of
// runs and is interrupted by its user instead.
// serving: a page for a browser, which only reads the store (nothing made
// or brought up to date: a store not made yet has no runs, one of an older
// schema is a store_error that says so) and is answered within a bound of
// its own.
// import_source: the store an import reads, opened as for serving but
// with the questions' bound.
// keeping: recording into a store as it is found, neither made nor brought
// up to date (a check's run before its verdict, which a long upgrade would
// hold: the spool takes it instead).
enum class store_use { recording, questions, serving, import_source, keeping };
// Opened to read alone: nothing is made or brought up to date.
inline bool only_reads(store_use use) { return use == store_use::serving || use == store_use::import_source; }
const long recording_statement_ms = 5000;
const long question_statement_ms = 3600000;
const long serving_statement_ms = 30000;
// A server that sends nothing for this long while a command other than a
// station's record (and sync, and an import's writes: recording_statement_ms)
// waits for its answer has stopped answering: the command gives up.
const long longest_server_silence_ms = 30000;

// Opens (creating on first use) the store that a URL names: "sqlite:PATH" or
// "postgresql://...". A schema newer than this program's is refused. Every
// wait for the database (its lock, the server) fails past give_up_at.
std::unique_ptr<results_store> open_store(const std::string &url, give_up_time give_up_at = never_give_up,
                                          store_use use = store_use::recording);
// The store chosen, its data directory made first when it is the default
// one; store_error when there is none.
std::unique_ptr<results_store> open_chosen_store(const store_choice &chosen, give_up_time give_up_at = never_give_up,
                                                 store_use use = store_use::recording);

// The SQLite file that url names is not there: it has no runs.
bool sqlite_store_missing(const std::string &url);

std::unique_ptr<results_store> open_sqlite_store(const std::string &path, give_up_time give_up_at = never_give_up);
