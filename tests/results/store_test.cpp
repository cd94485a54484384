// The store and the figures apart from any check: attempts numbered by start
// even when a spooled run arrives late, a run sent twice stored once, the
// spool's round trip, and the text that leaves the program escaped.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <tuple>

#include <locale.h>
#include <sqlite3.h>

#include "record/run_fields.h"
#include "record/run_json.h"
#include "record/run_record.h"
#include "record/utc_time.h"
#include "results/arguments.h"
#include "results/escaping.h"
#include "results/export.h"
#include "results/figures.h"
#include "results/spool.h"
#include "results/sql_connection.h"
#include "results/store.h"
#include "results/store_url.h"
#include "results/text_table.h"
#include "tests/results/older_schema.h"

namespace {

class store_folder : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarnovelix-store-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        store_ = open_store("sqlite:" + folder_ + "/store.sqlite");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    run_record run_of(const std::string &serial, int64_t started_s, bool passed)
    {
        run_record run;
        run.run_id = new_run_id();
        run.serial = serial;
        run.station = "st";
        run.started_us = started_s * 1000000;
        run.passes = 1;
        run.result = passed ? run_result::pass : run_result::fail;
        if (!passed)
            run.failures.push_back({7, "lower_to_upper", "open", "open", {{1, 1}}});
        return run;
    }

    std::vector<std::pair<int64_t, long>> attempts_of(const std::string &serial)
    {
        run_filter filter;
        filter.serial = serial;
        std::vector<std::pair<int64_t, long>> found;
        for (const auto &run : store_->runs(filter))
            found.emplace_back(run.started_us / 1000000, run.attempt);
        return found;
    }

    std::string folder_;
    std::unique_ptr<results_store> store_;
};

TEST_F(store_folder, attempts_follow_the_start_even_when_a_run_arrives_late)
{
    ASSERT_TRUE(store_->record(run_of("C1", 100, false)));
    ASSERT_TRUE(store_->record(run_of("C1", 300, true)));
    ASSERT_TRUE(store_->record(run_of("C2", 200, true)));
    ASSERT_TRUE(store_->record(run_of("C1", 200, false)));  // spooled, sent later
    EXPECT_EQ(attempts_of("C1"), (std::vector<std::pair<int64_t, long>>{{100, 1}, {200, 2}, {300, 3}}));
    EXPECT_EQ(attempts_of("C2"), (std::vector<std::pair<int64_t, long>>{{200, 1}}));
    run_record unnamed = run_of("", 150, false);
    ASSERT_TRUE(store_->record(unnamed));
    for (const auto &run : store_->runs({})) {
        if (run.run_id == unnamed.run_id) {
            EXPECT_EQ(run.attempt, 0);
        }
    }
    EXPECT_EQ(attempts_of("C1").size(), 3u);

    // C1 failed at once and passed at last; C2 passed at once; the run
    // without a serial is a run and nothing else.
    day_clock utc(true);
    line_tally tally(utc);
    tally.read(*store_, {}, false);
    std::vector<yield_row> rows = tally.by_station();
    ASSERT_EQ(rows.size(), 2u);
    const yield_row &all = rows.back();
    EXPECT_EQ((std::vector<long>{all.runs, all.cards, all.first_attempts, all.first_passed, all.final_passed,
                                 all.retests}),
              (std::vector<long>{5, 2, 2, 1, 2, 2}));
}

// A batch too big for one statement, its runs in no order: a card's runs
// inserted by different statements, in the reverse of their start, among
// the card's runs stored before and after them.
TEST_F(store_folder, a_batch_numbers_attempts_by_start_across_its_statements)
{
    run_record stored_first = run_of("C1", 100, false);
    ASSERT_TRUE(store_->record(stored_first));
    ASSERT_TRUE(store_->record(run_of("C1", 500, true)));
    std::vector<run_record> batch;
    for (int i = 0; i < 300; ++i)
        batch.push_back(run_of("F" + std::to_string(i), 1000 + i, true));
    run_record aborted = run_of("C1", 250, false);
    aborted.result = run_result::aborted;
    aborted.failures.clear();
    batch.insert(batch.begin() + 10, run_of("C1", 600, true));
    batch.insert(batch.begin() + 20, run_of("C1", 300, false));
    batch.insert(batch.begin() + 30, run_of("", 300, true));
    batch.insert(batch.begin() + 280, run_of("C1", 200, false));
    batch.insert(batch.begin() + 285, run_of("C1", 700, true));
    batch.insert(batch.begin() + 290, aborted);
    batch.push_back(stored_first);
    batch.push_back(batch[20]);
    long already_there = store_->send_all(batch);
    already_there += store_->finish_sending();
    EXPECT_EQ(already_there, 2);
    EXPECT_EQ(attempts_of("C1"),
              (std::vector<std::pair<int64_t, long>>{{100, 1}, {200, 2}, {250, 0}, {300, 3}, {500, 4}, {600, 5}, {700, 6}}));
    EXPECT_EQ(attempts_of("F299"), (std::vector<std::pair<int64_t, long>>{{1299, 1}}));
    EXPECT_EQ(store_->count_runs({}), 2 + 306);
    auto pairs = store_->pair_failures({});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].failed_runs, 3);
}

TEST_F(store_folder, a_run_sent_twice_is_stored_once)
{
    run_record run = run_of("C1", 100, false);
    EXPECT_TRUE(store_->record(run));
    EXPECT_FALSE(store_->record(run));
    EXPECT_EQ(store_->count_runs({}), 1);
    auto pairs = store_->pair_failures({});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].failed_runs, 1);
    EXPECT_EQ(pairs[0].verdicts, (std::map<std::string, long>{{"open", 1}}));
}

// A batch whose run holds the id of another run, stored before or sent
// before it, with other facts: none of the batch stored, the batches before
// it kept. The same run again is there already, whatever its attempt and
// in whichever order its failures come.
TEST_F(store_folder, a_run_id_held_by_other_facts_refuses_its_batch)
{
    run_record stored = run_of("C1", 100, false);
    stored.failures.push_back({3, "upper_to_lower", "open", "open", {{1, 1}}});
    ASSERT_TRUE(store_->record(stored));
    run_record again = stored, again_reordered = stored;
    again.attempt = again_reordered.attempt = 7;
    std::reverse(again_reordered.failures.begin(), again_reordered.failures.end());
    auto other_facts = [](run_record run) {
        run.operator_name = "another";
        return run;
    };
    struct conflict_case {
        const char *name;
        std::vector<std::vector<run_record>> batches;
        const char *where;        // of the other run: "in the store", "among the runs before it"
        long unsent, stored_after;  // runs of the batches given and not stored; runs then in the store
    };
    run_record first = run_of("C2", 200, true), second = run_of("C3", 300, true);
    std::vector<conflict_case> cases = {
        {"in the store", {{first, other_facts(stored), second}}, "in the store", 3, 1},
        {"in its own batch", {{first, other_facts(first), second}}, "among the runs before it", 3, 1},
        {"in the batch before", {{first}, {second, other_facts(first)}}, "among the runs before it", 2, 2},
        {"two batches before", {{first}, {second}, {other_facts(first)}}, "in the store", 1, 3},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        std::string path = folder_ + "/" + each.name + ".sqlite";
        auto store = open_store("sqlite:" + path);
        ASSERT_TRUE(store->record(stored));
        try {
            for (const auto &batch : each.batches)
                store->send_all(batch);
            store->finish_sending();
            ADD_FAILURE() << "no conflict found";
        } catch (const run_conflict &e) {
            EXPECT_NE(std::string(e.what()).find(std::string("is ") + each.where + ", with other facts"),
                      std::string::npos)
                << e.what();
            EXPECT_EQ(e.unsent, each.unsent);
        }
        EXPECT_EQ(open_store("sqlite:" + path)->count_runs({}), each.stored_after);
    }
    EXPECT_EQ(store_->send_all({again, again_reordered, first}), 0);
    EXPECT_EQ(store_->finish_sending(), 2);
    EXPECT_EQ(store_->count_runs({}), 2);
}

// A text past its column's bound is refused by the store's schema; the
// check cuts its own to fit, at a character, never inside one.
TEST_F(store_folder, texts_past_their_bounds_are_refused_and_the_checks_cut)
{
    const long reason_bound = longest_text("runs", "reason"), message_bound = longest_text("pair_failures", "message");
    run_record long_reason = run_of("", 100, true), long_message = run_of("L1", 100, false);
    long_reason.result = run_result::error;
    long_reason.reason = std::string(size_t(reason_bound + 1), 'r');
    long_message.failures[0].message = std::string(size_t(message_bound + 1), 'm');
    for (const run_record &run : {long_reason, long_message}) {
        try {
            store_->record(run);
            ADD_FAILURE() << "taken";
        } catch (const store_error &e) {
            EXPECT_TRUE(e.refused()) << e.what();
        }
        run_record cut = run;
        cut.reason = cut_to_length(run.reason, reason_bound);
        for (auto &failure : cut.failures)
            failure.message = cut_to_length(failure.message, message_bound);
        EXPECT_TRUE(store_->record(cut));
    }
    EXPECT_EQ(cut_to_length("short", 5), "short");
    EXPECT_EQ(cut_to_length("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5), "\xc3\xa9\xc3\xa9...");
    EXPECT_EQ(text_characters("\xc3\xa9t\xc3\xa9"), 3);
}

// The Pareto of pairs as the store counts it: a run that fails a pair in
// both directions is one failed run and gives two verdicts; the filters
// choose the runs before their failures are counted.
TEST_F(store_folder, pair_failures_count_runs_once_and_every_verdict)
{
    auto failing = [&](const std::string &serial, const std::string &station, int64_t started_s,
                       std::vector<std::tuple<int, const char *, const char *>> failures) {
        run_record run = run_of(serial, started_s, false);
        run.station = station;
        run.failures.clear();
        for (const auto &[pair, direction, verdict] : failures)
            run.failures.push_back({pair, direction, verdict, verdict, {{1, 1}}});
        ASSERT_TRUE(store_->record(run));
    };
    failing("C1", "A", 100, {{7, "lower_to_upper", "open"}, {7, "upper_to_lower", "shorted"}, {2, "lower_to_upper", "open"}});
    failing("C1", "B", 200, {{7, "lower_to_upper", "open"}});
    failing("C2", "A", 300, {{2, "upper_to_lower", "stuck_low"}, {7, "upper_to_lower", "open"}, {7, "lower_to_upper", "open"}});
    ASSERT_TRUE(store_->record(run_of("C3", 400, true)));
    typedef std::vector<std::tuple<int, long, std::map<std::string, long>>> pareto;
    run_filter at_a, since, of_c1, none;
    at_a.station = "A";
    since.since_us = 200 * int64_t(1000000);
    of_c1.serial = "C1";
    none.since_us = 400 * int64_t(1000000);
    const std::vector<std::tuple<const char *, run_filter, pareto>> cases = {
        {"all", {}, {{2, 2, {{"open", 1}, {"stuck_low", 1}}}, {7, 3, {{"open", 4}, {"shorted", 1}}}}},
        {"--station", at_a, {{2, 2, {{"open", 1}, {"stuck_low", 1}}}, {7, 2, {{"open", 3}, {"shorted", 1}}}}},
        {"--since", since, {{2, 1, {{"stuck_low", 1}}}, {7, 2, {{"open", 3}}}}},
        {"--serial", of_c1, {{2, 1, {{"open", 1}}}, {7, 2, {{"open", 2}, {"shorted", 1}}}}},
        {"no failed run chosen", none, {}},
    };
    for (const auto &[name, filter, expected] : cases) {
        pareto found;
        for (const auto &pair : store_->pair_failures(filter))
            found.emplace_back(pair.pair, pair.failed_runs, pair.verdicts);
        EXPECT_EQ(found, expected) << name;
    }
}

// A run whose failures the store refuses leaves no run behind: the record
// is one transaction, rolled back as it fails.
TEST_F(store_folder, a_record_that_fails_part_way_leaves_nothing)
{
    run_record run = run_of("C1", 100, false);
    run.failures.push_back({40, "lower_to_upper", "open", "open", {{1, 1}}});  // no pair 40
    EXPECT_THROW(store_->record(run), store_error);
    EXPECT_EQ(store_->count_runs({}), 0);
    EXPECT_TRUE(store_->record(run_of("C1", 200, true)));
    EXPECT_EQ(attempts_of("C1"), (std::vector<std::pair<int64_t, long>>{{200, 1}}));
}

// The schema's REFERENCES hold, and the error carries SQLite's own code.
TEST_F(store_folder, failures_of_a_run_not_stored_are_refused)
{
    auto db = open_sqlite_connection(folder_ + "/store.sqlite", store_lock_wait_ms);
    try {
        db->execute("INSERT INTO pair_failures (run_id, pair, direction, verdict, message, failed_passes)"
                    " VALUES ('no such run', 1, 'lower_to_upper', 'open', 'open', '1')");
        ADD_FAILURE() << "stored the failures of no run";
    } catch (const store_error &e) {
        EXPECT_EQ(e.code(), std::to_string(SQLITE_CONSTRAINT_FOREIGNKEY)) << e.what();
    }
}

TEST_F(store_folder, spooled_runs_arrive_whole_and_leave_the_spool)
{
    run_record run = run_of("C,\"1", 100, false);
    run.operator_name = "<op>";
    run.card.pci_address = "0000:00:0a.0";
    run.card.vendor_id = 0x6666;
    run.failures.push_back({31, "upper_to_lower", "stuck_high", "stuck high: U0", {{1, 2}, {4, 4}}});
    run_record other = run_of("C3", 50, true);
    spool_run(other, "sqlite:elsewhere");
    spool_run(run, "sqlite:here");
    spool_run(run, "sqlite:here");  // kept once
    EXPECT_EQ(spooled_runs("sqlite:here"), 1);
    sync_outcome outcome = sync_spool(*store_, "sqlite:here");
    EXPECT_EQ((std::vector<long>{outcome.sent, outcome.already_there, outcome.waiting}), (std::vector<long>{1, 0, 0}));
    EXPECT_EQ(spooled_runs("sqlite:here"), 0);
    EXPECT_EQ(spooled_runs("sqlite:elsewhere"), 1);

    auto stored = store_->runs({});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].run_id, run.run_id);
    EXPECT_EQ(stored[0].serial, run.serial);
    EXPECT_EQ(stored[0].operator_name, run.operator_name);
    EXPECT_EQ(stored[0].card.vendor_id, 0x6666);
    ASSERT_EQ(stored[0].failures.size(), 2u);
    EXPECT_EQ(stored[0].failures[1].failing, (std::vector<pass_range>{{1, 2}, {4, 4}}));
    EXPECT_EQ(stored[0].failures[1].direction, "upper_to_lower");
}

// Each index of an SQLite store and its definition, by name: a store
// brought up to date has those of a store made at today's schema.
std::vector<std::pair<std::string, std::string>> index_definitions(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> found;
    open_sqlite_connection(path, store_lock_wait_ms)
        ->query("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name", {},
                [&](const sql_row &row) { found.emplace_back(row.text(0), row.text(1)); });
    return found;
}

// Stores of the earlier schemas, as the programs of those schemas left them
// (the same four runs): their runs read back unchanged, the indexes of
// today's schema made once.
TEST_F(store_folder, a_store_of_an_earlier_schema_is_brought_up_to_date)
{
    for (const char *fixture : {"store_version1.sql", "store_version2.sql"}) {
        SCOPED_TRACE(fixture);
        const std::string path = folder_ + "/" + fixture + ".sqlite";
        {
            std::string dump;
            FILE *file = fopen((std::string(STORE_FIXTURES) + "/" + fixture).c_str(), "r");
            ASSERT_NE(file, nullptr);
            char buffer[4096];
            for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;)
                dump.append(buffer, got);
            fclose(file);
            sqlite3 *raw;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(raw, dump.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
            sqlite3_close(raw);
        }
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(opening);
            auto store = open_store("sqlite:" + path);
            run_filter filter;
            filter.serial = "V2";
            auto runs = store->runs(filter);
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ((std::vector<long>{runs[0].attempt, runs[1].attempt}), (std::vector<long>{1, 2}));
            EXPECT_EQ((std::vector<std::string>{runs[0].station, runs[1].station}),
                      (std::vector<std::string>{"line-1", "line-2"}));
            ASSERT_EQ(runs[0].failures.size(), 2u);
            EXPECT_EQ(runs[0].failures[0].verdict, "stuck_low");
            EXPECT_EQ(store->count_runs({}), 4);

            auto db = open_sqlite_connection(path, store_lock_wait_ms);
            std::vector<std::pair<int64_t, long>> versions;
            db->query("SELECT version, COUNT(*) FROM tarnovelix_schema GROUP BY version", {},
                      [&](const sql_row &row) { versions.emplace_back(row.integer(0), long(row.integer(1))); });
            EXPECT_EQ(versions, (std::vector<std::pair<int64_t, long>>{{schema_version, 1}}));
            std::vector<std::string> indexes;
            db->query("SELECT name FROM sqlite_master WHERE type = 'index' AND name "
                      "NOT LIKE 'sqlite_%' ORDER BY name",
                      {}, [&](const sql_row &row) { indexes.push_back(row.text(0)); });
            EXPECT_EQ(indexes, (std::vector<std::string>{"kept_failing_by_start", "pair_failures_by_pair_run_verdict",
                                                         "runs_by_fixture", "runs_by_part_result", "runs_by_recording",
                                                         "runs_by_recording_time",
                                                         "runs_by_serial", "runs_by_start", "runs_by_station"}));
            EXPECT_EQ(index_definitions(path), index_definitions(folder_ + "/store.sqlite"));
            // Their recording was not kept: numbered by their start.
            std::vector<std::string> by_start, as_recorded;
            store->each_run({}, [&](const run_record &run) { by_start.push_back(run.run_id); });
            store->each_run({}, [&](const run_record &run) { as_recorded.push_back(run.run_id); },
                            run_order::recorded);
            EXPECT_EQ(as_recorded, by_start);
        }
    }
}

// A station whose clock is behind the one that recorded the run before: its
// run is taken at that run's time, not before, so that a collector that
// asks by the time of recording still finds it after that run.
TEST_F(store_folder, a_clock_behind_the_last_recording_never_puts_a_run_before_it)
{
    run_record ahead = run_of("C1", 100, true), behind = run_of("C2", 200, true);
    ASSERT_TRUE(store_->record(ahead));
    const int64_t hour_ahead = wall_clock_us() + int64_t(3600) * 1000000;
    open_sqlite_connection(folder_ + "/store.sqlite", store_lock_wait_ms)
        ->execute("UPDATE runs SET recorded_us = $1", {hour_ahead});
    ASSERT_TRUE(store_->record(behind));
    run_filter since;
    since.recorded_since_us = hour_ahead;
    std::vector<std::string> found;
    store_->each_run(since, [&](const run_record &run) { found.push_back(run.serial); }, run_order::recorded);
    EXPECT_EQ(found, (std::vector<std::string>{"C1", "C2"}));
}

// A store of the schema before the recording order: its runs numbered by
// their start on first use, the runs it takes then after them, whenever
// they started; --after and the time of recording both find the late one.
TEST_F(store_folder, a_store_before_the_recording_order_is_numbered_by_start)
{
    std::vector<run_record> runs{run_of("C1", 300, true), run_of("C2", 100, true), run_of("C3", 200, false)};
    for (auto &run : runs) {
        run.duration_us = 5000000;
        ASSERT_TRUE(store_->record(run));
    }
    store_.reset();
    const std::string path = folder_ + "/store.sqlite";
    {
        auto db = open_sqlite_connection(path, store_lock_wait_ms);
        for (const char *statement :
             {"ALTER TABLE runs DROP COLUMN failure_rows", "DROP INDEX runs_by_part_result", "DROP INDEX runs_by_recording", "DROP INDEX runs_by_recording_time", "DROP INDEX runs_by_fixture",
              "ALTER TABLE runs DROP COLUMN recorded", "ALTER TABLE runs DROP COLUMN recorded_us",
              "ALTER TABLE runs DROP COLUMN part", "ALTER TABLE runs DROP COLUMN part_revision",
              "ALTER TABLE runs DROP COLUMN lot", "ALTER TABLE runs DROP COLUMN fixture",
              "DROP INDEX pair_failures_by_pair_run_verdict",
              "CREATE INDEX pair_failures_by_pair ON pair_failures (pair, run_id)",
              "CREATE INDEX pair_failures_by_verdict ON pair_failures (pair, verdict)",
              "DROP TABLE station_states", "DROP TABLE run_settle_times",
              "UPDATE tarnovelix_schema SET version = 3"})
            db->execute(statement, {});
        drop_kept_tallies(*db);
    }
    store_ = open_store("sqlite:" + path);
    run_record late = run_of("C4", 50, true);
    late.fixture = "LB-1";
    ASSERT_TRUE(store_->record(late));
    // The fixture unknown for the runs before.
    run_filter on_fixture;
    on_fixture.fixture = "LB-1";
    EXPECT_EQ(store_->count_runs(on_fixture), 1);
    on_fixture.fixture = "";
    std::vector<std::pair<std::string, long>> fixtures;
    for (const auto &use : store_->fixtures(on_fixture))
        fixtures.emplace_back(use.fixture, use.runs);
    EXPECT_EQ(fixtures, (std::vector<std::pair<std::string, long>>{{"", 3}, {"LB-1", 1}}));
    auto serials = [&](const run_filter &filter) {
        std::vector<std::string> found;
        store_->each_run(filter, [&](const run_record &run) { found.push_back(run.serial); }, run_order::recorded);
        return found;
    };
    EXPECT_EQ(serials({}), (std::vector<std::string>{"C2", "C3", "C1", "C4"}));
    run_filter after;
    after.after_run_id = runs[0].run_id;
    EXPECT_EQ(serials(after), (std::vector<std::string>{"C4"}));
    // Taken when they ended; the late run now, though it started first.
    run_filter since;
    since.recorded_since_us = 300 * int64_t(1000000) + 5000000;
    EXPECT_EQ(serials(since), (std::vector<std::string>{"C1", "C4"}));
    since.recorded_since_us += 1;
    EXPECT_EQ(serials(since), (std::vector<std::string>{"C4"}));
    after.after_run_id = "no-such-run";
    EXPECT_THROW(serials(after), store_error);
    open_store("sqlite:" + folder_ + "/today.sqlite");
    EXPECT_EQ(index_definitions(path), index_definitions(folder_ + "/today.sqlite"));
    auto db = open_sqlite_connection(path, store_lock_wait_ms);
    db->query("SELECT MAX(version) FROM tarnovelix_schema", {},
              [](const sql_row &row) { EXPECT_EQ(row.integer(0), schema_version); });
}

// A store made by the first schema, whose runs all had a verdict: made anew
// with the results that have none, every run and failure kept, and those
// runs outside the attempts.
TEST_F(store_folder, a_store_of_the_first_schema_takes_runs_without_a_verdict)
{
    std::string path = folder_ + "/first.sqlite";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char *first_schema = R"(
CREATE TABLE tarnovelix_schema (version INTEGER NOT NULL);
CREATE TABLE runs ( run_id TEXT PRIMARY KEY, serial TEXT NOT NULL, operator TEXT NOT NULL, station TEXT NOT NULL,
  pci_address TEXT NOT NULL, vendor_id INTEGER NOT NULL, device_id INTEGER NOT NULL,
  subsystem_vendor_id INTEGER NOT NULL, subsystem_id INTEGER NOT NULL, revision INTEGER NOT NULL,
  io_base INTEGER NOT NULL, started TEXT NOT NULL, started_us BIGINT NOT NULL, duration_us BIGINT NOT NULL,
  passes BIGINT NOT NULL, result TEXT NOT NULL CHECK (result IN ('pass', 'fail')), program_version TEXT NOT NULL,
  attempt BIGINT NOT NULL);
CREATE INDEX runs_by_start ON runs (started_us, run_id);
CREATE INDEX runs_by_serial ON runs (serial, started_us);
CREATE TABLE pair_failures ( run_id TEXT NOT NULL REFERENCES runs (run_id),
  pair INTEGER NOT NULL CHECK (pair BETWEEN 0 AND 31), direction TEXT NOT NULL, verdict TEXT NOT NULL,
  message TEXT NOT NULL, failed_passes TEXT NOT NULL, PRIMARY KEY (run_id, pair, direction));
INSERT INTO tarnovelix_schema VALUES (1);
INSERT INTO runs VALUES ('r1', 'C1', 'op', 'st', '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248,
  '1970-01-01T00:01:40.000Z', 100000000, 5, 1, 'fail', '1.0.0', 1);
INSERT INTO runs VALUES ('r2', 'C1', printf('%.65c', 'o'), 'st', '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248,
  '1970-01-01T00:05:00.000Z', 300000000, 5, 1, 'pass', '1.0.0', 2);
INSERT INTO pair_failures VALUES ('r1', 7, 'lower_to_upper', 'open', printf('%.1001c', 'm'), '1');
)";
    ASSERT_EQ(sqlite3_exec(db, first_schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto store = open_store("sqlite:" + path);
    run_record stopped = run_of("C1", 200, false);
    stopped.failures.clear();
    stopped.result = run_result::aborted;
    stopped.reason = "stopped by SIGTERM";
    ASSERT_TRUE(store->record(stopped));
    ASSERT_TRUE(store->record(run_of("C1", 400, true)));
    run_filter c1;
    c1.serial = "C1";
    std::vector<std::tuple<int64_t, std::string, long, size_t, std::string>> seen;
    for (const auto &run : store->runs(c1))
        seen.emplace_back(run.started_us / 1000000, run_result_id(run.result), run.attempt, run.failures.size(),
                          run.reason);
    EXPECT_EQ(seen, (std::vector<std::tuple<int64_t, std::string, long, size_t, std::string>>{
                        {100, "fail", 1, 1, ""},
                        {200, "aborted", 0, 0, "stopped by SIGTERM"},
                        {300, "pass", 2, 0, ""},
                        {400, "pass", 3, 0, ""}}));
    // Its texts past their bounds cut to them; a new one refused.
    auto kept = store->runs(c1);
    EXPECT_EQ(kept[0].failures[0].message, std::string(997, 'm') + "...");
    EXPECT_EQ(kept[2].operator_name, std::string(61, 'o') + "...");
    run_record long_reason = stopped;
    long_reason.run_id = new_run_id();
    long_reason.reason = std::string(size_t(longest_text("runs", "reason") + 1), 'r');
    EXPECT_THROW(store->record(long_reason), store_error);
    auto check = open_sqlite_connection(path, store_lock_wait_ms);
    int64_t version = 0;
    check->query("SELECT version FROM tarnovelix_schema", {}, [&](const sql_row &row) { version = row.integer(0); });
    EXPECT_EQ(version, schema_version);
}

// One store, however its URL is spelled; never its password.
// Another process holding a file's lock whole (BEGIN EXCLUSIVE, as a writer
// holds it while it commits) until it is told to let go, or hold_ms passes.
class lock_holder {
public:
    lock_holder(const std::string &path, int hold_ms)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            auto db = open_sqlite_connection(path, store_lock_wait_ms);
            db->execute("BEGIN EXCLUSIVE");
            if (write(ready[1], "R", 1) != 1)
                _exit(1);
            pollfd told = {release[0], POLLIN, 0};
            poll(&told, 1, hold_ms);
            _exit(0);  // the lock goes with the process
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        held_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~lock_holder()
    {
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// The spool taken once its lock is let go, however long it was held; given
// up when the caller's time is up, even where the spool's own wait is far
// longer, and then left as it is, its runs in it, never set aside as a file
// that is no spool.
TEST_F(store_folder, a_locked_spool_is_waited_for_until_the_callers_time_and_left_whole)
{
    struct spool_case {
        const char *name;
        bool with_own_run;  // the run just recorded dropped first, then the rest sent
        int hold_ms;
        int give_up_ms;  // 0: never
        bool taken;
    };
    const spool_case cases[] = {
        {"let go soon, sent", false, 300, 0, true},
        {"let go soon, own run dropped and the rest sent", true, 300, 0, true},
        {"held past the time, left whole", false, 20000, 500, false},
        {"held past the time, own run left too", true, 20000, 500, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_record own = run_of("OWN", 100, true), earlier = run_of("EARLIER", 50, false);
        spool_run(earlier, "sqlite:here");
        spool_run(own, "sqlite:here");
        ASSERT_TRUE(store_->record(own));
        give_up_time give_up_at = c.give_up_ms ? std::chrono::steady_clock::now() +
                                                     std::chrono::milliseconds(c.give_up_ms)
                                               : never_give_up;
        bool thrown = false;
        {
            lock_holder holder(spool_path(), c.hold_ms);
            ASSERT_TRUE(holder.held());
            try {
                if (c.with_own_run)
                    unspool_and_sync(own.run_id, *store_, "sqlite:here", give_up_at);
                else
                    sync_spool(*store_, "sqlite:here", give_up_at);
            } catch (const store_error &e) {
                thrown = true;
                EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(thrown, !c.taken);
        EXPECT_EQ(spooled_runs("sqlite:here"), c.taken ? 0 : 2);
        EXPECT_EQ(store_->count_runs({}), c.taken ? 2 : 1);
        for (const auto &entry : std::filesystem::directory_iterator(folder_ + "/tarnovelix"))
            EXPECT_EQ(entry.path().filename().string().find("not-a-spool"), std::string::npos) << entry.path();
        store_ = nullptr;
        std::filesystem::remove_all(folder_ + "/tarnovelix");
        std::filesystem::remove(folder_ + "/store.sqlite");
        store_ = open_store("sqlite:" + folder_ + "/store.sqlite");
    }
}

// A store locked past its wait is given up after that wait, though the
// caller would wait for ever: the check then spools its run.
TEST_F(store_folder, a_store_locked_past_its_wait_is_given_up)
{
    lock_holder holder(folder_ + "/store.sqlite", 20000);
    ASSERT_TRUE(holder.held());
    try {
        store_->record(run_of("C1", 100, true));
        ADD_FAILURE() << "recorded into a store locked by another process";
    } catch (const store_error &e) {
        EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
    }
}

TEST(store_url, one_destination_for_every_spelling)
{
    const char *const spellings[] = {
        "postgresql://ann@db.line:5433/st2",
        "postgres://ann@db.line:5433/st2",
        "postgresql://ann:secret@db.line:5433/st2?connect_timeout=2",
        "postgresql:///st2?port=5433&host=db.line&user=ann",
        "postgresql:///st2?user=ann&password=p%3Fss&host=db.line&port=5433",
        "postgresql://db.line:5433/st2?user=ann",
    };
    for (const char *url : spellings)
        EXPECT_EQ(store_destination(url), "postgresql://ann@db.line:5433/st2") << url;
    EXPECT_EQ(store_destination("postgresql://ann@%2Frun%2Fpg/st2"), "postgresql://ann@/st2?host=/run/pg&port=5432");
    EXPECT_NE(store_destination("postgresql://ann@db.line:5433/st3"), store_destination(spellings[0]));
    EXPECT_NE(store_destination("postgresql://bob@db.line:5433/st2"), store_destination(spellings[0]));
    EXPECT_THROW(store_destination("postgresql://ann@db.line:notaport/st2?nonsense=1"), std::invalid_argument);
}

// As libpq reads the URL, whatever way the password is spelled.
TEST(store_url, passwords_never_shown)
{
    const std::pair<const char *, const char *> cases[] = {
        {"postgresql://station:secret@db.line/tarnovelix", "postgresql://station@db.line/tarnovelix"},
        {"postgres://u:secret@h:5432/db?sslmode=require", "postgresql://u@h:5432/db"},
        {"postgresql://u@h/db", "postgresql://u@h/db"},
        {"postgresql:///db?host=/run/pg", "postgresql:///db?host=/run/pg"},
        {"postgresql://h/db?password=secret&user=u", "postgresql://u@h/db"},
        {"postgresql://h/db?sslmode=disable&password=secret", "postgresql://h/db"},
        {"postgresql://h/db?user=u&password=secret", "postgresql://u@h/db"},
        {"postgresql://h/db?%70assword=secret", "postgresql://h/db"},
        {"postgresql://u:se%2Fc%3Fret@h/db", "postgresql://u@h/db"},
        {"postgresql://u:se?cret@h/db", "postgresql://..."},
        {"postgresql://u:se/cret@h/db", "postgresql://..."},
        {"postgresql://u:1234/cret@h/db", "postgresql://..."},
        {"postgresql://u:secret@h:54x32/db", "postgresql://..."},
        {"postgresql://h1:5432,h2:5433/db", "postgresql:///db?host=h1,h2&port=5432,5433"},
        {"postgresql://[::1]:5433/db", "postgresql://[::1]:5433/db"},
        {"sqlite:/a:b@c", "sqlite:/a:b@c"},
    };
    for (const auto &[url, shown] : cases)
        EXPECT_EQ(redacted_url(url), shown) << url;
}

TEST(text_out, free_text_escaped)
{
    const std::pair<std::string, std::string> csv_cases[] = {
        {"A1", "A1"},
        // RFC 4180: a quote, a comma or a line break, each alone, quoted.
        {"\"", "\"\"\"\""},
        {",", "\",\""},
        {"\n", "\"\n\""},
        {"a\rb", "\"a\rb\""},
        {"A,\"1", "\"A,\"\"1\""},
        {"two\nlines", "\"two\nlines\""},
        // What a spreadsheet would run as a formula, kept text by a '.
        {"=HYPERLINK(\"http://e.example/\",\"go\")", "\"'=HYPERLINK(\"\"http://e.example/\"\",\"\"go\"\")\""},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"+1-2", "'+1-2"},
        {"-1", "'-1"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto &[text, field] : csv_cases)
        EXPECT_EQ(csv_field(text), field) << text;
    EXPECT_EQ(html_escaped("<b a='1'>&\"</b>"), "&lt;b a=&#39;1&#39;&gt;&amp;&quot;&lt;/b&gt;");
    EXPECT_EQ(html_escaped("A\xFF\x1B[2J"), "A\xEF\xBF\xBD\\x1B[2J");
    EXPECT_EQ(aligned_table({{"a\x1b[2J\xFF", "1"}}, {false, true}), "a\\x1B[2J\xEF\xBF\xBD  1\n");
    // Numbers to the right, names to the left, in the C locale too.
    EXPECT_EQ(aligned_table({{"pair", "runs"}, {"05", "3"}, {"3", "120"}}, {false, true}),
              "pair  runs\n"
              "05       3\n"
              "3      120\n");
}

// A free text past its bound is cut between characters, never inside one,
// and says how many it left out; one within it is as it was.
TEST(text_out, long_text_cut_where_it_shows)
{
    const struct {
        std::string text;
        size_t most;
        std::string shown;
    } cases[] = {
        {"abcd", 4, "abcd"},
        {"abcde", 4, "abcd\u2026 (1 more character)"},
        {"abcdef", 4, "abcd\u2026 (2 more characters)"},
        {"\u00e4\u00f6\u00fc\u00df", 4, "\u00e4\u00f6\u00fc\u00df"},
        {"\u00e4\u00f6\u00fc\u00df\U0001F527x", 4, "\u00e4\u00f6\u00fc\u00df\u2026 (2 more characters)"},
        {"", 0, ""},
        {"a", 0, "\u2026 (1 more character)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cut_text(c.text, c.most), c.shown) << c.text;
}

// The JSON export, written a run at a time, is byte for byte the document
// of all its runs dumped at once: none, one, and several with text that
// JSON escapes.
TEST(text_out, json_export_written_run_by_run_is_one_document)
{
    run_record plain;
    plain.run_id = "r1";
    plain.serial = "S1";
    plain.result = run_result::pass;
    run_record awkward = plain;
    awkward.run_id = "r2";
    awkward.operator_name = "two\nlines \"quoted\" \\";
    awkward.failures.push_back({3, "lower_to_upper", "open", "open:\n", {{1, 2}}});
    for (const auto &runs : std::vector<std::vector<run_record>>{{}, {plain}, {plain, awkward, plain}}) {
        SCOPED_TRACE(runs.size());
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        std::string streamed = json_export_start();
        for (size_t i = 0; i < runs.size(); ++i) {
            all.push_back(run_to_json(runs[i]));
            streamed += json_export_run(runs[i], i == 0);
        }
        streamed += json_export_end(!runs.empty());
        EXPECT_EQ(streamed, nlohmann::ordered_json({{"format_version", 2}, {"runs", all}}).dump(1) + "\n");
        EXPECT_EQ(nlohmann::ordered_json::parse(streamed)["runs"], all);
    }
}

// Under a UTF-8 locale the columns line up as the terminal shows them: by
// the width of each character, not its bytes.
TEST(text_out, columns_line_up_by_display_width)
{
    const char *before = setlocale(LC_CTYPE, nullptr);
    std::string earlier = before ? before : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct {
        std::vector<std::vector<std::string>> rows;
        std::vector<bool> right;
        std::string table;
    } cases[] = {
        {{{"station", "operator", "runs"}, {"Größe-1", "Ana Müller", "3"}, {"line-2", "Bo", "12"}},
         {false, false, true},
         "station  operator    runs\n"
         "Größe-1  Ana Müller     3\n"
         "line-2   Bo            12\n"},
        // Two columns each, as a terminal shows them.
        {{{"名前", "x"}, {"abc", "y"}}, {false, false}, "名前  x\nabc   y\n"},
        // A C1 control (CSI) steers a terminal as ESC [ does: shown escaped.
        {{{"a\u009b2J", "1"}}, {false, true}, "a\\u009B2J  1\n"},
        // A right-to-left override would turn the rest of its line around,
        // a zero-width space make two names alike: shown escaped, each in
        // the columns of its escape.
        {{{"SN-\u202e0042", "1"}, {"SN-\u200b1", "12"}}, {false, true}, "SN-\\u202E0042   1\nSN-\\u200B1     12\n"},
        // A byte that is no UTF-8 is replaced, in one column.
        {{{"\xff", "1"}, {"ab", "2"}}, {false, true}, "\xEF\xBF\xBD   1\nab  2\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aligned_table(c.rows, c.right), c.table);
    setlocale(LC_CTYPE, earlier.c_str());
}

// A day of --since starts at its midnight; a day of --until ends before the
// next one.
TEST_F(store_folder, a_day_holds_its_own_midnight_and_not_the_next)
{
    int64_t monday = 0;
    ASSERT_TRUE(day_start("2026-12-21", &monday));
    const int64_t tuesday = monday + day_us;
    const std::pair<const char *, int64_t> runs[] = {
        {"before-monday", monday - 1}, {"monday-midnight", monday}, {"monday-last", tuesday - 1},
        {"tuesday-midnight", tuesday}};
    for (const auto &[serial, started] : runs) {
        run_record run = run_of(serial, 0, true);
        run.started_us = started;
        ASSERT_TRUE(store_->record(run));
    }
    struct {
        std::vector<const char *> words;
        std::vector<std::string> serials;
    } cases[] = {
        {{"--since", "2026-12-21"}, {"monday-midnight", "monday-last", "tuesday-midnight"}},
        {{"--until", "2026-12-21"}, {"before-monday", "monday-midnight", "monday-last"}},
        {{"--since=2026-12-21", "--until=2026-12-21"}, {"monday-midnight", "monday-last"}},
        {{"--since", "2026-12-22", "--until", "2026-12-22"}, {"tuesday-midnight"}},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv{const_cast<char *>("tarnovelix-results"), const_cast<char *>("summary")};
        for (const char *word : c.words)
            argv.push_back(const_cast<char *>(word));
        arguments args(int(argv.size()), argv.data());
        args.take("command");
        std::vector<std::string> found;
        for (const auto &run : store_->runs(filters(args, nullptr)))
            found.push_back(run.serial);
        EXPECT_EQ(found, c.serials) << c.words[1];
    }
}

// Runs that started in the same microsecond keep one order, by run id, in
// their attempts and in every listing; pairs failed as often, by pair.
TEST_F(store_folder, ties_come_in_one_order)
{
    for (const char *id : {"run-c", "run-a", "run-b"}) {
        run_record run = run_of("T1", 100, false);
        run.run_id = id;
        ASSERT_TRUE(store_->record(run));
    }
    // As history lists them (by serial) and as export does (all runs).
    run_filter of_serial;
    of_serial.serial = "T1";
    for (const run_filter &filter : {of_serial, run_filter{}}) {
        std::vector<std::pair<std::string, long>> listed;
        for (const auto &run : store_->runs(filter))
            listed.emplace_back(run.run_id, run.attempt);
        EXPECT_EQ(listed, (std::vector<std::pair<std::string, long>>{{"run-a", 1}, {"run-b", 2}, {"run-c", 3}}))
            << (filter.serial.empty() ? "all runs" : "runs of T1");
    }

    std::vector<pair_failure_count> pairs(3);
    pairs[0].pair = 9, pairs[0].failed_runs = 2;
    pairs[1].pair = 5, pairs[1].failed_runs = 1;
    pairs[2].pair = 3, pairs[2].failed_runs = 2;
    std::vector<int> order;
    for (const auto &row : pareto_order(pairs))
        order.push_back(row.pair);
    EXPECT_EQ(order, (std::vector<int>{3, 9, 5}));
}

// A schema table that names no version, or version 0, is no store of ours:
// refused, whatever else the file holds.
TEST_F(store_folder, a_schema_table_without_a_version_is_not_ours)
{
    const char *contents[] = {"", "INSERT INTO tarnovelix_schema VALUES (0);"};
    for (const char *rows : contents) {
        std::string path = folder_ + "/other.sqlite";
        std::filesystem::remove(path);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        std::string sql = std::string("CREATE TABLE tarnovelix_schema (version INTEGER);") + rows;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        try {
            open_store("sqlite:" + path);
            ADD_FAILURE() << "took as ours a schema table holding '" << rows << "'";
        } catch (const store_error &e) {
            EXPECT_NE(std::string(e.what()).find("not a store of tarnovelix-qc"), std::string::npos) << e.what();
        }
    }
}

// A time as the export gives a start, with or without its milliseconds.
TEST(dates, only_real_times_in_utc)
{
    int64_t day = 0, micros = -1;
    ASSERT_TRUE(day_start("2026-12-22", &day));
    const std::pair<const char *, int64_t> good[] = {
        {"2026-12-22T00:00:00Z", day},
        {"2026-12-22T22:28:53Z", day + (22 * 3600 + 28 * 60 + 53) * int64_t(1000000)},
        {"2026-12-22T23:59:59.999Z", day + day_us - 1000},
    };
    for (const auto &[text, expected] : good) {
        EXPECT_TRUE(time_start(text, &micros)) << text;
        EXPECT_EQ(micros, expected) << text;
        EXPECT_EQ(iso8601_utc(micros).substr(0, strlen(text) - 1), std::string(text).substr(0, strlen(text) - 1));
    }
    for (const char *bad : {"2026-12-22", "2026-12-22T24:00:00Z", "2026-12-22T12:60:00Z", "2026-12-22T12:00:60Z",
                            "2026-12-22T12:00:00", "2026-12-22T12:00:00+01:00", "2026-12-22 12:00:00Z",
                            "2026-12-22T12:00:00.5Z", "2026-12-22T1:00:000Z", "2026-02-30T12:00:00Z",
                            "2026-12-22T12:00:00.12xZ", "2026-12-22T-1:00:00Z"})
        EXPECT_FALSE(time_start(bad, &micros)) << bad;
    // The selection says a time as it was given, a day as a day.
    day_clock utc(true);
    run_filter filter;
    filter.since_us = day + 1000;
    filter.until_us = day + day_us;
    EXPECT_EQ(selection_text(filter, utc), "runs from 2026-12-22T00:00:00.001Z to 2026-12-22");
    filter.since_us = day;
    filter.until_us = day + 3600 * int64_t(1000000);
    EXPECT_EQ(selection_text(filter, utc), "runs from 2026-12-22 before 2026-12-22T01:00:00.000Z");
}

} // namespace
