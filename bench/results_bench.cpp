// The station records' costs: what recording adds to a check on SQLite, and
// summary and pareto of tarnovelix-results over 100,000 recorded runs. Prints
// each figure beside its target.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "harness/child_process.h"
#include "results/recording.h"
#include "results/store.h"

namespace {

const double record_target_ms = 5;
const double query_target_ms = 200;
const long stored_runs = 100000;

// Set by main before the benchmarks run, since they build their store paths from it when called.
std::string folder;
// Figures in milliseconds by name, each stored only when its benchmark finishes, so a skipped one
// leaves its key out. The two check entries hold medians, the others means.
std::map<std::string, double> mean_ms;

// Monotonic, so setting the system clock cannot distort a difference; 2 s and 500,000,000 ns give
// 2500.
double now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs a program with its output to /dev/null; its exit status.
int run(const std::vector<std::string> &args)
{
    child_setup quiet;
    quiet.output.path = "/dev/null";
    int status = wait_child(start_child(args, quiet));
    // -1 covers a failed wait and a program ended by a signal; it equals no real exit status, so
    // callers comparing with 0 see a failure.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void timed_runs(benchmark::State &state, const std::string &name, const std::vector<std::string> &args, int status)
{
    double total = 0;
    long count = 0;
    for (auto _ : state) {
        double start = now_ms();
        // The status is checked inside the timed span; a wrong one returns before the mean is
        // stored.
        if (run(args) != status) {
            state.SkipWithError((name + ": unexpected exit status").c_str());
            return;
        }
        total += now_ms() - start;
        ++count;
    }
    mean_ms[name] = total / double(count);
}

// The check of a good card, one pass, with and without its record, one
// after the other so that both meet the same load; medians, as a spawned
// program's time has a long tail.
void check_with_and_without_record(benchmark::State &state)
{
    std::vector<double> with, without;
    const std::vector<std::string> plain{CHECK_SIM, "--passes", "1", "--no-record"};
    const std::vector<std::string> recorded{CHECK_SIM, "--passes", "1", "--serial", "B1", "--db",
                                            "sqlite:" + folder + "/check.sqlite"};
    for (auto _ : state) {
        // Pointers pair each argument list with its own vector of times, so nothing is copied and
        // the times land in the caller's vectors.
        for (auto [args, times] : {std::make_pair(&plain, &without), std::make_pair(&recorded, &with)}) {
            double start = now_ms();
            if (run(*args) != 0) {
                state.SkipWithError("tarnovelix-check-sim did not pass a good card");
                return;
            }
            times->push_back(now_ms() - start);
        }
    }
    for (auto *times : {&with, &without})
        std::sort(times->begin(), times->end());
    // With 40 iterations this is element 20 of 0 to 39, the upper of the two middle times.
    mean_ms["check recorded"] = with[with.size() / 2];
    mean_ms["check --no-record"] = without[without.size() / 2];
}

// The record alone, in this process, as the check makes it: spooled before
// the verdict, then sent and dropped from the spool.
void record_alone(benchmark::State &state)
{
    std::string url = "sqlite:" + folder + "/record.sqlite";
    run_record run;
    run.serial = "B2";
    run.station = "bench";
    run.passes = 1;
    run.failures.push_back({5, "lower_to_upper", "stuck_low", "stuck low", {{1, 1}}});
    double total = 0;
    long count = 0;
    for (auto _ : state) {
        // A fresh id for each iteration makes each a new run, made before the clock starts so that
        // its cost is not counted.
        run.run_id = new_run_id();
        run.started_us = int64_t(count) * 1000000;
        double start = now_ms();
        store_choice store{url, ""};
        // keep_run is the argument, so it finishes before deliver_run starts, and both fall within
        // the timed span.
        deliver_run(keep_run(run, store, "results_bench"), run, store, "results_bench");
        total += now_ms() - start;
        ++count;
    }
    mean_ms["record alone"] = total / double(count);
}

// 100,000 runs of 50,000 cards on 4 stations over 50 days: every card failed
// first and passed at its second attempt; a failing run has one pair failing.
void fill_store(const std::string &path)
{
    // Must come first: the statements below insert into tables they do not create.
    open_sqlite_store(path);  // the schema
    sqlite3 *db;
    sqlite3_open(path.c_str(), &db);
    // Rows 0 and 1 are both serial S00000: i / 2 is integer division, i % 2 makes the first a fail
    // at attempt 1 and the second a pass at attempt 2. Starts lie 43.2 s apart, which spreads
    // 100,000 rows over 50 days. Since i % 4 picks the station, the failures fall on st0 and st2
    // alone. The updates then fill in what the first insert left: failure_rows, matching the one
    // pair_failures row per failing run, and started, derived from started_us. One transaction
    // spares a commit per statement.
    const char *fill = R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 100000)
INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id, subsystem_vendor_id,
  subsystem_id, revision, io_base, started, started_us, duration_us, passes, result, reason, program_version,
  attempt, recorded, recorded_us)
SELECT printf('run-%06d', i), printf('S%05d', i / 2), 'op', printf('st%d', i % 4),
  '0000:00:0a.0', 26214, 4113, 0, 0, 1, 53248, '', 1797000000000000 + i * 43200000, 30000, 3,
  CASE i % 2 WHEN 0 THEN 'fail' ELSE 'pass' END, '', '1.0.0', i % 2 + 1, i + 1,
  1797000000000000 + i * 43200000 + 30000 FROM n;
INSERT INTO pair_failures SELECT run_id, abs(random()) % 32, 'lower_to_upper',
  CASE abs(random()) % 3 WHEN 0 THEN 'stuck_low' WHEN 1 THEN 'open' ELSE 'shorted' END, '', '1-3'
  FROM runs WHERE result = 'fail';
UPDATE runs SET failure_rows = 1 WHERE result = 'fail';
UPDATE runs SET started = strftime('%Y-%m-%dT%H:%M:%fZ', started_us / 1e6, 'unixepoch');
COMMIT;)";
    char *error = nullptr;
    if (sqlite3_exec(db, fill, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "cannot fill the store: %s\n", error);
        exit(1);
    }
    sqlite3_close(db);
}

void summary_of_100000(benchmark::State &state)
{
    timed_runs(state, "summary", {RESULTS, "--db", "sqlite:" + folder + "/full.sqlite", "summary"}, 0);
}

void pareto_of_100000(benchmark::State &state)
{
    timed_runs(state, "pareto", {RESULTS, "--db", "sqlite:" + folder + "/full.sqlite", "pareto"}, 0);
}

// Real time, because the work happens largely in child processes, whose CPU time is not counted as
// this one's. Fixed iterations keep the library from calling a function again with growing counts.
BENCHMARK(check_with_and_without_record)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(record_alone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(summary_of_100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(pareto_of_100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Compares the unrounded time: 5.004 ms against 5 prints as 5.00 but is missed, while exactly 5 is
// met.
void verdict(const char *what, double ms, double target)
{
    printf("%s: %.2f ms (target at most %.0f ms): %s\n", what, ms, target, ms <= target ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
    // A writable array, as mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/tarnovelix-results-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    folder = pattern;
    // Set before any record is made, so that whatever follows this variable keeps its files in the
    // temporary folder.
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    // A store of its own, so the runs recorded by the other benchmarks do not change what summary
    // and pareto read.
    fill_store(folder + "/full.sqlite");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    // Five names are stored when every benchmark finishes. Without this check, operator[] below
    // would add a missing one as 0 ms and print it as met. The folder is already removed by then,
    // so this exit leaves nothing behind.
    if (mean_ms.size() != 5)
        return 1;
    printf("check of a good card, 1 pass: %.2f ms recorded, %.2f ms with --no-record (medians)\n",
           mean_ms["check recorded"], mean_ms["check --no-record"]);
    // The difference of the medians cancels the cost of starting and running the check: 12.5 ms
    // against 9 ms leaves 3.5 ms, met. A missed target is only printed; the exit status stays 0.
    verdict("recording added to a check on SQLite", mean_ms["check recorded"] - mean_ms["check --no-record"],
            record_target_ms);
    verdict("the record alone (spooled, sent, unspooled)", mean_ms["record alone"], record_target_ms);
    verdict("summary over 100,000 runs", mean_ms["summary"], query_target_ms);
    verdict("pareto over 100,000 runs", mean_ms["pareto"], query_target_ms);
    return 0;
}
