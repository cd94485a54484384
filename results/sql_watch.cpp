/*
 * Works out the watch figures of a line from the stored runs, their pair failures and the states
 * stations report, and writes those states. read_line_watch groups the runs once, takes the
 * stations from that result, then queries each station's own latest runs, so a station that has
 * only reported a state gets no first passes or streaks. The statement that keeps a state is built
 * apart from its execution: sql_store hands it to the run writer along with a run, while
 * keep_station_state runs it in a transaction of its own.
 */
#include "results/sql_watch.h"

#include <algorithm>
#include <map>
#include <string>

#include "record/utc_time.h"
#include "results/run_rows.h"

// The primary key holds each station to one row, and the upsert in station_state_statement needs
// it for its ON CONFLICT (station).
const char station_states_table[] =
    "CREATE TABLE IF NOT EXISTS station_states (station TEXT PRIMARY KEY, operator TEXT NOT NULL, program_version TEXT NOT NULL,"
    " lanes TEXT NOT NULL, spool_runs BIGINT NOT NULL, spool_oldest_us BIGINT NOT NULL, said_us BIGINT NOT NULL,"
    " heard_us BIGINT NOT NULL)";

namespace {

// One pass over the runs: each station's, result's and part's, with the
// durations of the verdicts in the histogram's buckets.
std::vector<run_tally> tallies(sql_connection &db)
{
    // One summed column per bound. The bound is pushed before its number is taken, so the first is
    // $1. Buckets are cumulative: with bounds 10 and 20, a duration of 15 counts only in the
    // second, one of 5 in both.
    std::string buckets;
    std::vector<sql_value> bounds;
    for (int64_t bound : duration_buckets_us) {
        bounds.emplace_back(std::in_place_type<int64_t>, bound);
        buckets += ", CAST(SUM(CASE WHEN result IN ('pass', 'fail') AND duration_us <= $" +
                   std::to_string(bounds.size()) + " THEN 1 ELSE 0 END) AS BIGINT)";
    }
    std::vector<run_tally> found;
    // The casts keep the sums whole numbers for row.integer: PostgreSQL widens a SUM over BIGINT
    // to NUMERIC. read_line_watch relies on the order by station.
    db.query("SELECT station, result, part, COUNT(*), MAX(started_us), MAX(recorded_us),"
             " CAST(SUM(CASE WHEN result IN ('pass', 'fail') THEN 1 ELSE 0 END) AS BIGINT),"
             " CAST(SUM(CASE WHEN result IN ('pass', 'fail') THEN duration_us ELSE 0 END) AS BIGINT)" +
                 buckets + " FROM runs GROUP BY station, result, part ORDER BY station, result, part",
             bounds, [&](const sql_row &row) {
                 run_tally tally;
                 tally.station = row.text(0);
                 tally.result = row.text(1);
                 tally.part = row.text(2);
                 tally.runs = long(row.integer(3));
                 tally.last_started_us = row.integer(4);
                 tally.last_recorded_us = row.integer(5);
                 tally.timed = long(row.integer(6));
                 tally.duration_sum_us = row.integer(7);
                 // Eight fixed columns, 0 to 7, come before the buckets, so a column added to the
                 // query ahead of them moves this offset too.
                 for (size_t k = 0; k < duration_buckets; ++k)
                     tally.within[k] = long(row.integer(8 + int(k)));
                 found.push_back(std::move(tally));
             });
    return found;
}

// Of the station's index, by start: its latest first attempts, and those
// since the time.
station_first_passes first_passes(sql_connection &db, const std::string &station, int64_t since_us)
{
    station_first_passes passes{station};
    // The limit sits in the inner query because the outer one yields a single row. COUNT takes in
    // every first attempt, whatever its result, so pass, fail, pass gives 2 of 3. Without runs SUM
    // is null, which COALESCE turns into 0.
    db.query("SELECT COUNT(*), CAST(COALESCE(SUM(CASE WHEN result = 'pass' THEN 1 ELSE 0 END), 0) AS BIGINT) FROM"
             " (SELECT result FROM runs WHERE station = $1 AND attempt = 1 ORDER BY started_us DESC LIMIT $2) latest",
             {station, int64_t(watched_cards)}, [&](const sql_row &row) {
                 passes.last_cards = long(row.integer(0));
                 passes.last_passed = long(row.integer(1));
             });
    db.query("SELECT COUNT(*), CAST(COALESCE(SUM(CASE WHEN result = 'pass' THEN 1 ELSE 0 END), 0) AS BIGINT)"
             " FROM runs WHERE station = $1 AND started_us >= $2 AND attempt = 1",
             {station, since_us}, [&](const sql_row &row) {
                 passes.recent_cards = long(row.integer(0));
                 passes.recent_passed = long(row.integer(1));
             });
    return passes;
}

// Enough of a station's latest runs to see a pair fail on a few cards in a row.
const int64_t streak_runs = 20;

// Counts, for each pair, the different cards on which it failed without a break, going back from
// the station's latest verdict. Runs with other results are left out by the query, so they neither
// lengthen nor end a streak.
void add_streaks(sql_connection &db, const std::string &station, std::vector<pair_streak> &streaks)
{
    struct latest_run {
        std::string serial;
        std::vector<int> pairs;
    };
    std::vector<latest_run> latest;
    std::string last_id;
    // The limit applies to runs before the join, so a run with many failed pairs still uses up one
    // of the twenty. The LEFT JOIN keeps a run without failures as one row with a null pair; an
    // inner join would drop it and let a streak run on past it.
    db.query(std::string("SELECT r.run_id, r.serial, f.pair FROM (SELECT run_id, serial, started_us, failure_rows"
                         " FROM runs WHERE station = $1 AND result IN ('pass', 'fail') ORDER BY started_us DESC"
                         " LIMIT $2) r LEFT JOIN pair_failures f ON ") +
                 failures_of_r + " ORDER BY r.started_us DESC, r.run_id",
             {station, streak_runs}, [&](const sql_row &row) {
                 // Ordering by run_id after the start keeps a run's rows together even when two
                 // runs started at the same moment, so a changed id means a new run.
                 if (latest.empty() || row.text(0) != last_id) {
                     last_id = row.text(0);
                     latest.push_back({row.text(1), {}});
                 }
                 if (!row.is_null(2))
                     latest.back().pairs.push_back(int(row.integer(2)));
             });
    // If pair 3 failed on serials A, A and B, newest first, and not on the run before those, cards
    // holds A and B: a streak of 2. A run without a serial can't be matched to another and counts
    // as a card of its own.
    for (int pair = 0; pair < 32; ++pair) {
        std::vector<std::string> cards;
        for (const auto &run : latest) {
            if (std::find(run.pairs.begin(), run.pairs.end(), pair) == run.pairs.end())
                break;
            // A card checked again counts once: a fixture wears on cards.
            if (run.serial.empty() || std::find(cards.begin(), cards.end(), run.serial) == cards.end())
                cards.push_back(run.serial);
        }
        // Repeated failures of one card alone are no streak.
        if (cards.size() >= 2)
            streaks.push_back({station, pair, long(cards.size())});
    }
}

// DISTINCT counts a run once for a pair and verdict, however many rows it has for them.
std::vector<pair_verdict_count> pair_verdicts(sql_connection &db)
{
    std::vector<pair_verdict_count> found;
    db.query("SELECT pair, verdict, COUNT(DISTINCT run_id) FROM pair_failures GROUP BY pair, verdict"
             " ORDER BY pair, verdict",
             {}, [&](const sql_row &row) {
                 found.push_back({int(row.integer(0)), row.text(1), long(row.integer(2))});
             });
    return found;
}

std::vector<station_state> station_states(sql_connection &db)
{
    std::vector<station_state> found;
    db.query("SELECT station, operator, program_version, lanes, spool_runs, spool_oldest_us, said_us, heard_us"
             " FROM station_states ORDER BY station",
             {}, [&](const sql_row &row) {
                 station_state state;
                 state.station = row.text(0);
                 state.operator_name = row.text(1);
                 state.program_version = row.text(2);
                 state.lanes = lanes_from_text(row.text(3));
                 state.spool_runs = long(row.integer(4));
                 state.spool_oldest_us = row.integer(5);
                 state.said_us = row.integer(6);
                 state.heard_us = row.integer(7);
                 found.push_back(std::move(state));
             });
    return found;
}

} // namespace

line_watch read_line_watch(sql_connection &db, int64_t recent_since_us)
{
    line_watch watched;
    watched.tallies = tallies(db);
    watched.stations = station_states(db);
    // The tallies come sorted by station, so comparing with the last name is enough to list each
    // once.
    std::vector<std::string> stations;
    for (const auto &tally : watched.tallies)
        if (stations.empty() || stations.back() != tally.station)
            stations.push_back(tally.station);
    for (const auto &station : stations) {
        watched.first_passes.push_back(first_passes(db, station, recent_since_us));
        add_streaks(db, station, watched.streaks);
    }
    watched.pair_verdicts = pair_verdicts(db);
    return watched;
}

// With a kept said_us of 100, a state said at 90 changes nothing and raises no error, while one
// said at 100 replaces it. The '[]' in the SQL must stay what lanes_text writes for no lanes.
// heard_us is this machine's clock when the statement is built, not when it runs.
sql_statement station_state_statement(const station_state &state)
{
    // A state sent late from a spool does not hide one said after it; a
    // check's, without lanes, leaves who is signed in, the lanes and the
    // spool as the station said them.
    return {"INSERT INTO station_states (station, operator, program_version, lanes, spool_runs, spool_oldest_us,"
               " said_us, heard_us) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (station) DO UPDATE SET"
               " operator = CASE WHEN excluded.lanes = '[]' THEN station_states.operator ELSE excluded.operator END,"
               " program_version = excluded.program_version,"
               " lanes = CASE WHEN excluded.lanes = '[]' THEN station_states.lanes ELSE excluded.lanes END,"
               " spool_runs = CASE WHEN excluded.lanes = '[]' THEN station_states.spool_runs ELSE excluded.spool_runs END,"
               " spool_oldest_us = CASE WHEN excluded.lanes = '[]' THEN station_states.spool_oldest_us"
               " ELSE excluded.spool_oldest_us END,"
               " said_us = excluded.said_us, heard_us = excluded.heard_us"
               " WHERE station_states.said_us <= excluded.said_us",
            {state.station, state.operator_name, state.program_version, lanes_text(state.lanes),
                int64_t(state.spool_runs), state.spool_oldest_us, state.said_us, wall_clock_us()}};
}

// An exception before the commit rolls the write back; a state older than the kept one still
// commits, with no row changed.
void keep_station_state(sql_connection &db, const station_state &state)
{
    write_transaction transaction(db);
    sql_statement keeping = station_state_statement(state);
    db.execute(keeping.sql, keeping.parameters);
    transaction.commit();
}
