// The settle times of runs: their figures worked out by hand, kept by the
// store (also one brought up from before it kept them) and the export.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "record/run_json.h"
#include "record/settle_time.h"
#include "results/export.h"
#include "results/export_reader.h"
#include "results/margins.h"
#include "results/sql_connection.h"
#include "results/store.h"
#include "tests/results/older_schema.h"

namespace {

run_record timed_run(const std::string &serial, std::vector<settle_time> times)
{
    run_record run;
    run.run_id = new_run_id();
    run.serial = serial;
    run.station = "st";
    run.started_us = 1000000;
    run.passes = 1;
    run.result = run_result::pass;
    run.program_version = "1.0.0";
    run.settle_times = std::move(times);
    return run;
}

// Pair 5 from L5 over eleven runs, worked by hand: sorted 1 2 2 3 3 4 5 6 7
// 390 400; the median the sixth, 4; the 95th percentile the ceil(10.45) =
// 11th, 400; from U26 over the ten runs that measured it, 2 to 11: the
// median (6 + 7) / 2, the 95th percentile the 10th, 11.
TEST(margins, median_percentile_and_worst_of_hand_worked_times)
{
    const long from_lower[] = {3, 400, 1, 2, 5, 390, 7, 2, 6, 3, 4};
    margin_tally tally;
    for (int i = 0; i < 11; ++i) {
        std::vector<settle_time> times{{5, "lower_to_upper", from_lower[i], from_lower[i] > 250}};
        if (i > 0)
            times.push_back({5, "upper_to_lower", long(i + 1), false});
        // The card of 390 us is checked twice, once without a serial.
        tally.add(timed_run(from_lower[i] == 390 ? "SN-B" : from_lower[i] == 400 ? "SN-A" : "SN" + std::to_string(i),
                            times));
    }
    tally.add(timed_run("", {{5, "lower_to_upper", 300, true}}));
    tally.add(timed_run("OLD", {}));
    auto rows = tally.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].direction, "lower_to_upper");
    EXPECT_EQ(rows[0].runs, 12);
    // With the unnamed run's 300 the twelve sorted: 1 2 2 3 3 4 5 6 7 300 390 400.
    EXPECT_DOUBLE_EQ(rows[0].median, 4.5);
    EXPECT_EQ(rows[0].p95, 400);
    EXPECT_EQ(rows[0].worst, 400);
    EXPECT_EQ(rows[0].marginal_runs, 3);
    EXPECT_EQ(rows[0].cards, (std::set<std::string>{"SN-A", "SN-B"}));
    EXPECT_EQ(rows[1].direction, "upper_to_lower");
    EXPECT_EQ(rows[1].runs, 10);
    EXPECT_DOUBLE_EQ(rows[1].median, 6.5);
    EXPECT_EQ(rows[1].p95, 11);
    EXPECT_EQ(rows[1].worst, 11);
    EXPECT_EQ(rows[1].marginal_runs, 0);
    EXPECT_TRUE(rows[1].cards.empty());
    EXPECT_EQ(tally.runs_measured(), 12);
    EXPECT_EQ(tally.runs_unmeasured(), 1);

    struct {
        std::vector<long> micros;
        double median;
        long p95;
    } cases[] = {{{}, 0, 0},           {{7}, 7, 7},          {{9, 1}, 5, 9},
                 {{1, 2, 3}, 2, 3},    {std::vector<long>(19, 1), 1, 1}};
    auto counted = [](const std::vector<long> &micros) {
        time_counts counts;
        for (long time : micros)
            ++counts[time];
        return counts;
    };
    for (auto &c : cases) {
        EXPECT_DOUBLE_EQ(median_of(counted(c.micros)), c.median);
        EXPECT_EQ(percentile_95_of(counted(c.micros)), c.p95);
    }
    // Twenty times 1 to 20: the 95th percentile the 19th; with 4 given
    // twice more, the median of 22 the 11th and 12th, 9 and 10, the 95th
    // percentile the 21st, still 19.
    std::vector<long> twenty;
    for (long i = 20; i >= 1; --i)
        twenty.push_back(i);
    EXPECT_EQ(percentile_95_of(counted(twenty)), 19);
    twenty.insert(twenty.end(), {4, 4});
    EXPECT_DOUBLE_EQ(median_of(counted(twenty)), 9.5);
    EXPECT_EQ(percentile_95_of(counted(twenty)), 19);
}

TEST(margins, settle_times_text_round_trip_and_refusals)
{
    std::vector<settle_time> times{{0, "lower_to_upper", 0, false}, {5, "upper_to_lower", 391, true},
                                   {31, "lower_to_upper", 1000000, false}};
    EXPECT_EQ(settle_times_text(times), "0L0 5U391m 31L1000000");
    EXPECT_EQ(settle_times_from_text("0L0 5U391m 31L1000000"), times);
    EXPECT_TRUE(settle_times_from_text("").empty());
    for (const char *bad : {"32L1", "5X1", "5L", "L1", "5L1 ", "5L1  6L1", "5L1x", "5L1m6L1", "-1L1", "5L12345678901"})
        EXPECT_THROW(settle_times_from_text(bad), std::invalid_argument) << bad;
}

class margins_store : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarnovelix-margins-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

std::vector<std::vector<settle_time>> stored_times(results_store &store)
{
    std::vector<std::vector<settle_time>> found;
    store.each_run({}, [&](const run_record &run) { found.push_back(run.settle_times); }, run_order::recorded);
    return found;
}

// Recorded one by one and in a batch, exported and imported: the times as
// the check gave them; a run without any stays without.
TEST_F(margins_store, settle_times_kept_by_the_store_and_the_export)
{
    const std::vector<settle_time> slow{{4, "lower_to_upper", 1, false}, {5, "lower_to_upper", 391, true},
                                        {5, "upper_to_lower", 390, true}};
    auto store = open_store("sqlite:" + folder_ + "/a.sqlite");
    ASSERT_TRUE(store->record(timed_run("SN1", slow)));
    ASSERT_TRUE(store->record(timed_run("SN2", {})));
    std::vector<run_record> batch{timed_run("SN3", {{0, "upper_to_lower", 7, false}}), timed_run("SN4", {})};
    store->send_all(batch);
    store->finish_sending();
    const std::vector<std::vector<settle_time>> expected{slow, {}, {{0, "upper_to_lower", 7, false}}, {}};
    EXPECT_EQ(stored_times(*store), expected);

    std::string exported = json_export_start();
    bool first = true;
    store->each_run({}, [&](const run_record &run) {
        exported += json_export_run(run, first);
        first = false;
    }, run_order::recorded);
    exported += json_export_end(true);
    auto copy = open_store("sqlite:" + folder_ + "/b.sqlite");
    std::istringstream in(exported);
    std::vector<run_record> read;
    read_export(in, [&](run_record &&run) { read.push_back(std::move(run)); });
    copy->send_all(read);
    copy->finish_sending();
    EXPECT_EQ(stored_times(*copy), expected);
    ASSERT_EQ(read.size(), 4u);
    ASSERT_EQ(read[0].settle_times, slow);
    // Sent again, the same runs are there already; with another time, a conflict.
    EXPECT_EQ(copy->send_all(read) + copy->finish_sending(), 4);
    read[0].settle_times[1].micros = 392;
    EXPECT_THROW((copy->send_all(read), copy->finish_sending()), run_conflict);

    // The CSV's last column as the store keeps them.
    EXPECT_NE(csv_line(timed_run("SN1", slow)).find(",4L1 5L391m 5U390m\r\n"), std::string::npos);
}

// The population that sets a part's limits: the latest pass of each other
// card of the part that kept settle times, newest first, as many as asked.
TEST_F(margins_store, a_parts_earlier_cards_each_by_its_latest_pass)
{
    struct made {
        const char *run_id, *serial, *part;
        int64_t started_us;
        run_result result;
        long pair_5_micros;  // -1: no settle times kept
    };
    const made runs[] = {
        {"a1", "A", "P", 1, run_result::pass, 10},
        {"a2", "A", "P", 2, run_result::pass, 11},   // A's latest pass
        {"a3", "A", "P", 3, run_result::fail, 99},   // a failure counts for nothing
        {"b1", "B", "P", 4, run_result::pass, 20},
        {"c1", "C", "Q", 5, run_result::pass, 30},   // another part
        {"d1", "D", "P", 6, run_result::pass, -1},   // before settle times were kept
        {"u1", "", "P", 7, run_result::pass, 40},    // no card named
        {"s1", "SELF", "P", 8, run_result::pass, 50},  // the card being checked
        {"e1", "E", "P", 9, run_result::pass, 60},
        {"e2", "E", "P", 10, run_result::aborted, -1},
        {"h1", "H", "P", 11, run_result::pass, 70},  // started at the same microsecond: the later id
        {"h2", "H", "P", 11, run_result::pass, 71},
    };
    auto store = open_store("sqlite:" + folder_ + "/part.sqlite");
    for (const auto &made : runs) {
        run_record run = timed_run(made.serial, {});
        run.run_id = made.run_id;
        run.part = made.part;
        run.started_us = made.started_us;
        run.result = made.result;
        if (made.pair_5_micros >= 0)
            run.settle_times = {{4, "lower_to_upper", 1, false}, {5, "lower_to_upper", made.pair_5_micros, false}};
        ASSERT_TRUE(store->record(run)) << made.run_id;
    }
    auto pair_5 = [&](long cards) {
        std::vector<long> micros;
        for (const auto &card : store->part_settle_times("P", "SELF", cards)) {
            EXPECT_EQ(card.size(), 2u);
            micros.push_back(card.back().micros);
        }
        return micros;
    };
    EXPECT_EQ(pair_5(10), (std::vector<long>{71, 60, 20, 11}));
    EXPECT_EQ(pair_5(2), (std::vector<long>{71, 60}));
    EXPECT_EQ(store->part_settle_times("Q", "", 10).size(), 1u);
    EXPECT_TRUE(store->part_settle_times("R", "", 10).empty());
}

// A store of schema 7, before the settle times: brought up to date, its run
// has none, a new run's are kept.
TEST_F(margins_store, a_store_of_schema_7_takes_settle_times)
{
    const std::string path = folder_ + "/seven.sqlite";
    run_record before = timed_run("OLD", {});
    {
        auto store = open_store("sqlite:" + path);
        ASSERT_TRUE(store->record(before));
    }
    {
        auto db = open_sqlite_connection(path, store_lock_wait_ms);
        db->execute("DROP TABLE run_settle_times", {});
        db->execute("DROP INDEX runs_by_part_result", {});
        drop_kept_tallies(*db);
        db->execute("ALTER TABLE runs DROP COLUMN failure_rows", {});
        db->execute("UPDATE tarnovelix_schema SET version = 7", {});
    }
    EXPECT_THROW(open_store("sqlite:" + path, never_give_up, store_use::serving), store_error);
    auto store = open_store("sqlite:" + path);
    run_record after = timed_run("NEW", {{5, "lower_to_upper", 391, true}});
    ASSERT_TRUE(store->record(after));
    EXPECT_EQ(stored_times(*store), (std::vector<std::vector<settle_time>>{{}, after.settle_times}));
    auto db = open_sqlite_connection(path, store_lock_wait_ms);
    db->query("SELECT version FROM tarnovelix_schema", {},
              [](const sql_row &row) { EXPECT_EQ(row.integer(0), schema_version); });
}

} // namespace
