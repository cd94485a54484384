#include "results/store_questions.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "results/run_rows.h"

namespace {

// The conditions of a filter, only those it sets, so that the database
// sees which index serves them when it plans the statement.
struct filter_conditions {
    std::vector<std::string> terms;
    std::vector<sql_value> values;

    // " WHERE ...", the join's condition first; "" when there is none.
    std::string where(const std::string &join = "") const
    {
        std::string text;
        for (const auto &term : terms)
            text += (text.empty() ? "" : " AND ") + term;
        if (!join.empty())
            text = join + (text.empty() ? "" : " AND " + text);
        return text.empty() ? "" : " WHERE " + text;
    }
};

filter_conditions conditions_of(const run_filter &filter)
{
    filter_conditions conditions;
    auto value = [&](sql_value given) {
        conditions.values.push_back(std::move(given));
        return "$" + std::to_string(conditions.values.size());
    };
    auto add = [&](const char *condition, sql_value given) { conditions.terms.push_back(condition + value(given)); };
    if (filter.since_us)
        add("r.started_us >= ", filter.since_us);
    if (filter.until_us)
        add("r.started_us < ", filter.until_us);
    if (!filter.station.empty())
        add("r.station = ", filter.station);
    if (!filter.serial.empty())
        add("r.serial = ", filter.serial);
    if (!filter.run_id.empty())
        add("r.run_id = ", filter.run_id);
    if (!filter.fixture.empty())
        add("r.fixture = ", filter.fixture);
    if (!filter.part.empty())
        add("r.part = ", filter.part);
    if (!filter.part_revision.empty())
        add("r.part_revision = ", filter.part_revision);
    if (!filter.lot.empty())
        add("r.lot = ", filter.lot);
    if (!filter.operator_name.empty())
        add("r.operator = ", filter.operator_name);
    if (filter.pair >= 0)
        conditions.terms.push_back("r.run_id IN (SELECT run_id FROM pair_failures WHERE pair = " +
                                   value(int64_t(filter.pair)) + ")");
    if (!filter.after_run_id.empty())
        conditions.terms.push_back("r.recorded > (SELECT a.recorded FROM runs a WHERE a.run_id = " +
                                   value(filter.after_run_id) + ")");
    // The times with the bounds of their recording numbers, which the
    // recording order's index serves.
    if (filter.recorded_since_us) {
        std::string since = value(filter.recorded_since_us);
        conditions.terms.push_back("r.recorded_us >= " + since +
                                   " AND r.recorded >= (SELECT MIN(a.recorded) FROM runs a WHERE a.recorded_us >= " +
                                   since + ")");
    }
    if (filter.recorded_until_us) {
        std::string until = value(filter.recorded_until_us);
        conditions.terms.push_back("r.recorded_us < " + until +
                                   " AND r.recorded <= (SELECT MAX(a.recorded) FROM runs a WHERE a.recorded_us < " +
                                   until + ")");
    }
    return conditions;
}

} // namespace

void store_questions::each_outcome(const run_filter &filter, bool with_failures,
                                   const std::function<void(const run_outcome &)> &take, bool with_card_latest)
{
    // In the order of the serial's index, so that one card's runs come
    // together and no more than one card is ever held.
    filter_conditions chosen = conditions_of(filter);
    std::string sql = "SELECT r.serial, r.station, r.run_id, r.started_us, r.result, r.reason, r.attempt,"
                      " r.operator, r.part, r.part_revision, r.lot, r.fixture, r.pci_address, r.duration_us";
    // The card's latest verdict among all its runs, from the serial's
    // index: its attempts are numbered among its verdicts by start.
    const bool latest = with_card_latest && chooses_runs_of_cards(filter);
    if (latest)
        for (const char *column : {"MAX(l.attempt)", "MAX(l.result)", "MAX(l.started_us)"})
            sql += std::string(", CASE WHEN r.serial = '' THEN NULL ELSE (SELECT ") + column +
                   " FROM runs l WHERE l.serial = r.serial AND l.attempt = (SELECT MAX(m.attempt) FROM runs m"
                   " WHERE m.serial = r.serial)) END";
    const int failure = latest ? 17 : 14;
    sql += with_failures ? std::string(", f.pair, f.direction, f.verdict FROM runs r LEFT JOIN pair_failures f ON ") +
                               failures_of_r
                         : " FROM runs r";
    // A filter on another index: that index finds the runs and they
    // are sorted (the serial as an expression, which no index serves),
    // rather than every run walked in the serial's index.
    bool other_index = filter.serial.empty() &&
                       (filter.since_us || filter.until_us || !filter.station.empty() || filter.pair >= 0);
    sql += chosen.where() + (other_index ? " ORDER BY r.serial || '', r.started_us, r.run_id"
                                         : " ORDER BY r.serial, r.started_us, r.run_id");
    if (with_failures)
        sql += ", f.pair, f.direction";
    run_outcome run;
    // The whole store streams in the serial's index while the server
    // reads on, rather than sorted whole before its first row. Runs
    // chosen by values are sorted by the server, in parallel, in a plain
    // statement: the walk of a cursor planned for its first rows reads
    // the serial's index through for a few of them. The figures hold
    // no more than a card either way.
    auto ask = chosen.values.empty() ? &sql_connection::query_many : &sql_connection::query;
    (db_.*ask)(sql, chosen.values, [&](const sql_row &row) {
        if (row.view(2) != run.run_id) {
            if (!run.run_id.empty())
                take(run);
            run.serial.assign(row.view(0));
            run.station.assign(row.view(1));
            run.run_id.assign(row.view(2));
            run.started_us = row.integer(3);
            run.result = run_result::error;
            run_result_from_id(std::string(row.view(4)), &run.result);
            run.reason.assign(row.view(5));
            run.attempt = long(row.integer(6));
            run.operator_name.assign(row.view(7));
            run.part.assign(row.view(8));
            run.part_revision.assign(row.view(9));
            run.lot.assign(row.view(10));
            run.fixture.assign(row.view(11));
            run.pci_address.assign(row.view(12));
            run.duration_us = row.integer(13);
            run.card_verdicts = -1;
            if (latest) {
                // A card without a verdict has no latest one.
                run.card_verdicts = row.is_null(14) ? 0 : long(row.integer(14));
                run.card_latest = run_result::error;
                if (!row.is_null(15))
                    run_result_from_id(std::string(row.view(15)), &run.card_latest);
                run.card_latest_us = row.is_null(16) ? 0 : row.integer(16);
            }
            run.failures.clear();
        }
        if (with_failures && !row.is_null(failure))
            run.failures.push_back({int(row.integer(failure)), row.text(failure + 1), row.text(failure + 2), "", {}});
    });
    if (!run.run_id.empty())
        take(run);
}

long store_questions::count_runs(const run_filter &filter)
{
    long count = 0;
    filter_conditions chosen = conditions_of(filter);
    db_.query("SELECT COUNT(*) FROM runs r" + chosen.where(), chosen.values,
               [&](const sql_row &row) { count = long(row.integer(0)); });
    return count;
}

int64_t store_questions::latest_start(const run_filter &filter)
{
    int64_t latest = 0;
    filter_conditions chosen = conditions_of(filter);
    db_.query("SELECT MAX(r.started_us) FROM runs r" + chosen.where(), chosen.values,
              [&](const sql_row &row) { latest = row.is_null(0) ? 0 : row.integer(0); });
    return latest;
}

std::vector<pair_failure_count> store_questions::pair_failures(const run_filter &filter)
{
    // Joined with the runs only when the runs are chosen: the join
    // doubles the time of a question about all of them. The chosen
    // runs come first (SQLite takes CROSS JOIN as that order) and their
    // failures by key, rather than every failure looked up in the runs.
    filter_conditions chosen = conditions_of(filter);
    const std::string failures_of_filter =
        chosen.terms.empty() ? std::string(" FROM pair_failures f")
                             : " FROM runs r CROSS JOIN pair_failures f" + chosen.where("f.run_id = r.run_id");
    // One pass in the order of the pair's index, which holds the rest:
    // a run fails a pair at most once in each direction, and both of
    // those failures come together.
    std::vector<pair_failure_count> found;
    std::vector<std::pair<std::string, long>> verdicts;  // of the pair last read: a few
    std::string last_run;
    auto finish_pair = [&] {
        for (auto &[verdict, count] : verdicts)
            found.back().verdicts[std::move(verdict)] = count;
        verdicts.clear();
    };
    db_.query("SELECT f.pair, f.run_id, f.verdict" + failures_of_filter + " ORDER BY f.pair, f.run_id",
               chosen.values, [&](const sql_row &row) {
                   int pair = int(row.integer(0));
                   if (found.empty() || found.back().pair != pair) {
                       if (!found.empty())
                           finish_pair();
                       found.push_back({pair, 0, 0, {}});
                   }
                   std::string_view run = row.view(1), verdict = row.view(2);
                   if (found.back().failed_runs == 0 || run != last_run) {
                       ++found.back().failed_runs;
                       last_run.assign(run);
                   }
                   auto given = std::find_if(verdicts.begin(), verdicts.end(),
                                             [&](const auto &kind) { return kind.first == verdict; });
                   if (given == verdicts.end())
                       verdicts.emplace_back(std::string(verdict), 1);
                   else
                       ++given->second;
               });
    if (!found.empty())
        finish_pair();
    return found;
}

std::vector<fixture_use> store_questions::fixtures(const run_filter &filter)
{
    std::vector<fixture_use> found;
    filter_conditions chosen = conditions_of(filter);
    db_.query("SELECT r.fixture, COUNT(*), COUNT(DISTINCT NULLIF(r.serial, '')),"
               " SUM(CASE WHEN r.result = 'fail' THEN 1 ELSE 0 END) FROM runs r" +
                   chosen.where() + " GROUP BY r.fixture ORDER BY r.fixture",
               chosen.values, [&](const sql_row &row) {
                   found.push_back({row.text(0), long(row.integer(1)), long(row.integer(2)),
                                    long(row.integer(3))});
               });
    return found;
}

void store_questions::each_run(const run_filter &filter, const std::function<void(const run_record &)> &take,
              run_order order)
{
    if (!filter.after_run_id.empty()) {
        bool stored = false;
        db_.query("SELECT 1 FROM runs WHERE run_id = $1", {filter.after_run_id},
                   [&](const sql_row &) { stored = true; });
        if (!stored)
            throw run_not_stored(name_ + " has no run " + filter.after_run_id);
    }
    // One pass over the runs in the order of an index, each run's
    // failures beside it: no sort of the store, and no more than one run
    // in memory.
    filter_conditions chosen = conditions_of(filter);
    const int id = read_column("run_id");
    run_record run;
    db_.query_many("SELECT " + read_columns() + failure_columns + runs_with_failures() + chosen.where() +
                   (order == run_order::recorded ? " ORDER BY r.recorded" : " ORDER BY r.started_us, r.run_id"),
               chosen.values, [&](const sql_row &row) {
                   if (row.view(id) != run.run_id) {
                       if (!run.run_id.empty())
                           take(run);
                       run = run_and_times_from_row(row);
                   }
                   add_failure(run, row);
               });
    if (!run.run_id.empty())
        take(run);
}

std::vector<std::vector<settle_time>> store_questions::part_settle_times(const std::string &part,
                                                                        const std::string &other_than, long cards)
{
    // Down the part's passes from the newest, each card's latest alone (a
    // later pass of its serial found on the serial's index), until enough.
    std::vector<std::vector<settle_time>> found;
    db_.query("SELECT r.run_id, s.times FROM runs r JOIN run_settle_times s ON s.run_id = r.run_id"
              " WHERE r.part = $1 AND r.result = 'pass' AND r.serial <> '' AND r.serial <> $2"
              " AND NOT EXISTS (SELECT 1 FROM runs l WHERE l.serial = r.serial AND l.part = r.part"
              " AND l.result = 'pass' AND (l.started_us > r.started_us"
              " OR (l.started_us = r.started_us AND l.run_id > r.run_id)))"
              " ORDER BY r.part DESC, r.result DESC, r.started_us DESC, r.run_id DESC LIMIT $3",
              {part, other_than, int64_t(cards)}, [&](const sql_row &row) {
                  try {
                      found.push_back(settle_times_from_text(row.text(1)));
                  } catch (const std::invalid_argument &e) {
                      throw store_error("run " + row.text(0) + ": " + e.what());
                  }
              });
    return found;
}
