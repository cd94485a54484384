// How SQLite runs the store's questions: each filtered one through an index,
// never a walk of every run or failure, nor the page's settle times; the export and the Pareto in the
// order of an index, with no sort of the whole store; a run recorded, alone
// or in an import's batch, never by a walk of the runs; a run's failures
// looked up only for a run recorded with some.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "results/margins_section.h"
#include "results/sql_connection.h"
#include "results/sql_store.h"
#include "results/sql_watch.h"
#include "results/store.h"

namespace {

struct logged_query {
    std::string sql;
    std::vector<sql_value> parameters;
};

// Passes every statement on and keeps the questions asked.
class query_log : public sql_connection {
public:
    query_log(std::unique_ptr<sql_connection> db, std::vector<logged_query> &log) : db_(std::move(db)), log_(log) {}
    long execute(const std::string &sql, const std::vector<sql_value> &parameters) override
    {
        return db_->execute(sql, parameters);
    }
    void query(const std::string &sql, const std::vector<sql_value> &parameters,
               const std::function<void(const sql_row &)> &each_row) override
    {
        log_.push_back({sql, parameters});
        db_->query(sql, parameters, each_row);
    }
    bool has_table(const std::string &name) override { return db_->has_table(name); }
    void begin_writing() override { db_->begin_writing(); }
    bool insert_new(const std::vector<sql_statement> &statements) override
    {
        for (const auto &statement : statements)
            log_.push_back({statement.sql, statement.parameters});
        return db_->insert_new(statements);
    }
    void commit() override { db_->commit(); }
    void rollback() noexcept override { db_->rollback(); }

private:
    std::unique_ptr<sql_connection> db_;
    std::vector<logged_query> &log_;
};

run_filter filter_of(int64_t since_us, int64_t until_us, const char *station, const char *serial, int pair = -1)
{
    run_filter filter;
    filter.pair = pair;
    filter.since_us = since_us;
    filter.until_us = until_us;
    filter.station = station;
    filter.serial = serial;
    return filter;
}

struct plan_case {
    const char *name;
    run_filter filter;
    std::function<void(results_store &, const run_filter &)> ask;
    std::vector<const char *> refused;  // in no line of any of its plans
    std::vector<const char *> required = {};  // in each of its plans
};

const std::vector<const char *> no_walk = {"SCAN ", "TEMP B-TREE FOR ORDER BY"};
const std::vector<const char *> no_sort = {"TEMP B-TREE FOR ORDER BY", "TEMP B-TREE FOR GROUP BY",
                                           "TEMP B-TREE FOR count(DISTINCT)"};

void outcomes(results_store &store, const run_filter &filter)
{
    store.each_outcome(filter, false, [](const run_outcome &) {});
}
void outcomes_and_failures(results_store &store, const run_filter &filter)
{
    store.each_outcome(filter, true, [](const run_outcome &) {});
}
void count_runs(results_store &store, const run_filter &filter) { store.count_runs(filter); }
void pair_failures(results_store &store, const run_filter &filter) { store.pair_failures(filter); }
void each_run(results_store &store, const run_filter &filter)
{
    store.each_run(filter, [](const run_record &) {});
}
void each_run_recorded(results_store &store, const run_filter &filter)
{
    store.each_run(filter, [](const run_record &) {}, run_order::recorded);
}

// A failed run of a card whose earlier run is stored, with a failure.
run_record failed_run(int64_t started_us)
{
    static int made = 0;
    run_record run;
    run.run_id = "w" + std::to_string(++made);
    run.serial = "C1";
    run.station = "st";
    run.started_us = started_us;
    run.result = run_result::fail;
    run.failures.push_back({3, "lower_to_upper", "open", "", {}});
    return run;
}
void part_settle_times(results_store &store, const run_filter &filter)
{
    store.part_settle_times(filter.part, filter.serial, 50);
}
void record_late_run(results_store &store, const run_filter &) { store.record(failed_run(1)); }
void import_batch(results_store &store, const run_filter &)
{
    store.send_all({failed_run(2), failed_run(86400000000)});
    store.finish_sending();
}

// A month on, past the page's days of settle times from the runs before.
void record_month_later(results_store &store, const run_filter &) { store.record(failed_run(30 * 86400000000)); }
void page_settle_times(results_store &store, const run_filter &filter)
{
    day_clock clock(true);
    margins_section(store, filter, clock, [](const std::string &serial) { return serial; });
}

run_filter recorded_filter(const char *after_run_id, int64_t since_us, int64_t until_us)
{
    run_filter filter;
    filter.after_run_id = after_run_id;
    filter.recorded_since_us = since_us;
    filter.recorded_until_us = until_us;
    return filter;
}

run_filter part_filter(const char *part, const char *serial)
{
    run_filter filter;
    filter.part = part;
    filter.serial = serial;
    return filter;
}

TEST(query_plans, filtered_questions_use_an_index_and_the_whole_store_is_read_in_order)
{
    char pattern[] = "/tmp/tarnovelix-plan-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/store.sqlite";
    const int64_t day = 86400000000;
    const std::vector<plan_case> cases = {
        {"history", filter_of(0, 0, "", "C1"), each_run, no_walk},
        {"runs by start --since", filter_of(3 * day, 0, "", ""), each_run, no_walk},
        {"runs by start --until", filter_of(0, 3 * day, "", ""), each_run, no_walk},
        {"runs by start --station", filter_of(0, 0, "st", ""), each_run, no_walk},
        // Card by card: the serial's index for all, the selection sorted
        // when a filter chooses the runs by another index.
        {"summary --since", filter_of(3 * day, 0, "", ""), outcomes, {"SCAN "}},
        {"summary --station --since --until", filter_of(2 * day, 3 * day, "st", ""), outcomes, {"SCAN "}},
        {"summary", filter_of(0, 0, "", ""), outcomes, {"TEMP B-TREE FOR ORDER BY"}},
        {"report", filter_of(0, 0, "", ""), outcomes_and_failures, {"TEMP B-TREE FOR ORDER BY", "SCAN f"}},
        {"report --serial", filter_of(0, 0, "", "C1"), outcomes_and_failures, {"SCAN "}},
        {"report --pair", filter_of(0, 0, "", "", 5), outcomes_and_failures, {"SCAN "}},
        {"report --since --pair", filter_of(3 * day, 0, "", "", 5), outcomes_and_failures, {"SCAN "}},
        {"export --pair", filter_of(0, 0, "", "", 5), each_run, {"SCAN "}},
        {"pareto --since (count)", filter_of(3 * day, 0, "", ""), count_runs, no_walk},
        {"pareto --since", filter_of(3 * day, 0, "", ""), pair_failures, {"SCAN "}},
        {"pareto --station", filter_of(0, 0, "st", ""), pair_failures, {"SCAN "}},
        // One pass of one index that holds all it reads.
        {"pareto", filter_of(0, 0, "", ""), pair_failures, no_sort,
         {"SCAN f USING COVERING INDEX pair_failures_by_pair_run_verdict"}},
        {"runs by start", filter_of(0, 0, "", ""), each_run, {"TEMP B-TREE FOR ORDER BY"}},
        {"export", filter_of(0, 0, "", ""), each_run_recorded, {"TEMP B-TREE FOR ORDER BY"}},
        {"export --after", recorded_filter("r1", 0, 0), each_run_recorded, no_walk},
        {"export --since", recorded_filter("", 3 * day, 0), each_run_recorded, no_walk},
        {"export --until", recorded_filter("", 0, 3 * day), each_run_recorded, no_walk},
        // The part's latest passes on its index, each card's later ones on the serial's.
        {"the part's earlier cards", part_filter("P1", "C1"), part_settle_times, no_walk},
        // The last recording and the card's attempts found on indexes.
        {"record", filter_of(0, 0, "", ""), record_late_run, {"SCAN runs"}},
        {"import", filter_of(0, 0, "", ""), import_batch, {"SCAN runs"}},
        // The page's settle times: its latest run found on an index, then
        // the runs of its last days, whatever the store holds before them.
        {"record a month later", filter_of(0, 0, "", ""), record_month_later, {"SCAN runs"}},
        {"the page's settle times", filter_of(0, 0, "", ""), page_settle_times, no_walk},
        {"the page's settle times --station", filter_of(0, 0, "st", ""), page_settle_times, no_walk},
        {"the page's settle times --serial", filter_of(0, 0, "", "C1"), page_settle_times, no_walk},
    };
    {
        run_record after;  // the run that --after names
        after.run_id = "r1";
        open_store("sqlite:" + path)->record(after);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<logged_query> log;
        auto store = make_sql_store(
            std::make_unique<query_log>(open_sqlite_connection(path, store_lock_wait_ms), log), sqlite_dialect(), path);
        log.clear();
        c.ask(*store, c.filter);
        ASSERT_FALSE(log.empty());
        auto db = open_sqlite_connection(path, store_lock_wait_ms);
        for (const auto &query : log) {
            std::string plan;
            db->query("EXPLAIN QUERY PLAN " + query.sql, query.parameters,
                      [&](const sql_row &row) { plan += row.text(3) + "\n"; });
            for (const char *refused : c.refused)
                EXPECT_EQ(plan.find(refused), std::string::npos) << query.sql << "\n" << plan;
            for (const char *required : c.required)
                EXPECT_NE(plan.find(required), std::string::npos) << query.sql << "\n" << plan;
        }
    }
    std::filesystem::remove_all(pattern);
}

struct vdbe_op {
    std::string opcode;
    int64_t p1, p2, p3;
};

// The bytecode SQLite runs for a statement.
std::vector<vdbe_op> bytecode(sql_connection &db, const logged_query &query)
{
    std::vector<vdbe_op> program;
    db.query("EXPLAIN " + query.sql, query.parameters, [&](const sql_row &row) {
        program.push_back({row.text(1), row.integer(2), row.integer(3), row.integer(4)});
    });
    return program;
}

// How many lookups of the failures' key the program makes, and how many
// of them it skips when the run's key is NULL, a NULL it sets for the
// runs recorded without failures: the key's register set to NULL, and
// tested for it on the way into the lookup.
std::pair<int, int> failure_lookups_and_skipped(const std::vector<vdbe_op> &program, int64_t failures_root)
{
    int lookups = 0, skipped = 0;
    for (const auto &open : program) {
        if (open.opcode != "OpenRead" || open.p2 != failures_root)
            continue;
        for (const auto &seek : program) {
            if (seek.p1 != open.p1 || seek.opcode.rfind("Seek", 0) != 0)
                continue;
            ++lookups;
            const int64_t key = seek.p3, not_found = seek.p2;
            bool tested = false, set_null = false;
            for (const auto &op : program) {
                tested |= op.opcode == "IsNull" && op.p1 == key && op.p2 == not_found;
                set_null |= op.opcode == "Null" && op.p2 <= key && key <= std::max(op.p2, op.p3);
            }
            skipped += tested && set_null;
        }
    }
    return {lookups, skipped};
}

TEST(query_plans, failures_looked_up_only_for_the_runs_recorded_with_some)
{
    char pattern[] = "/tmp/tarnovelix-plan-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/store.sqlite";
    open_store("sqlite:" + path)->record(failed_run(5));
    const std::vector<std::pair<const char *, std::function<void(results_store &, sql_connection &)>>> cases = {
        {"export", [](results_store &store, sql_connection &) { each_run_recorded(store, run_filter()); }},
        {"history", [](results_store &store, sql_connection &) { each_run(store, filter_of(0, 0, "", "C1")); }},
        {"report", [](results_store &store, sql_connection &) { outcomes_and_failures(store, run_filter()); }},
        {"import", [](results_store &store, sql_connection &) { import_batch(store, run_filter()); }},
        {"the line's streaks", [](results_store &, sql_connection &db) { read_line_watch(db, 0); }},
    };
    for (const auto &[name, ask] : cases) {
        SCOPED_TRACE(name);
        std::vector<logged_query> log;
        auto logged = std::make_unique<query_log>(open_sqlite_connection(path, store_lock_wait_ms), log);
        query_log &db = *logged;
        auto store = make_sql_store(std::move(logged), sqlite_dialect(), path);
        log.clear();
        ask(*store, db);
        auto reader = open_sqlite_connection(path, store_lock_wait_ms);
        int64_t failures_root = 0;
        reader->query("SELECT rootpage FROM sqlite_schema WHERE name = 'sqlite_autoindex_pair_failures_1'", {},
                      [&](const sql_row &row) { failures_root = row.integer(0); });
        ASSERT_NE(failures_root, 0);
        int joins = 0;
        for (const auto &query : log) {
            if (query.sql.find("LEFT JOIN pair_failures") == std::string::npos)
                continue;
            ++joins;
            auto [lookups, skipped] = failure_lookups_and_skipped(bytecode(*reader, query), failures_root);
            EXPECT_EQ(lookups, 1) << query.sql;
            EXPECT_EQ(skipped, lookups) << query.sql;
        }
        EXPECT_GE(joins, 1);
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
