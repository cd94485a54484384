// A run recorded into a PostgreSQL store as a check records it (a
// connection of its own, the schema's version, the record), beside the least
// that any client must do for it: connect, send one transaction that
// inserts the run and its failure, and close. Medians of alternating tries,
// so that both meet the same load; printed beside the limit.
//
// usage: postgresql_record_bench URL [TRIES]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "record/run_record.h"
#include "results/store.h"

namespace {

const double limit_ratio = 1.3;

double now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

run_record failing_run(long i)
{
    run_record run;
    run.run_id = new_run_id();
    run.serial = "PB" + std::to_string(i);
    run.station = "bench";
    run.started_us = 1797000000000000 + int64_t(i) * 1000000;
    run.passes = 1;
    run.result = run_result::fail;
    run.program_version = "1.0.0";
    run.failures.push_back({5, "lower_to_upper", "stuck_low", "stuck low", {{1, 1}}});
    return run;
}

// The same rows as the store writes them, in one simple query: one round
// trip after the connection's own.
bool connect_and_one_transaction(const std::string &url, long i)
{
    PGconn *connection = PQconnectdb(url.c_str());
    std::string id = "bench-plain-" + std::to_string(i);
    std::string transaction =
        "BEGIN; INSERT INTO runs (run_id, serial, operator, station, pci_address, vendor_id, device_id,"
        " subsystem_vendor_id, subsystem_id, revision, io_base, started, started_us, duration_us, passes, result,"
        " reason, program_version, attempt, failure_rows, recorded, recorded_us) VALUES ('" + id + "', 'PP" + std::to_string(i) +
        "', '', 'bench', '', 0, 0, 0, 0, 0, 0, '2026-12-10T00:00:00.000Z', " +
        std::to_string(1797000000000000 + int64_t(i) * 1000000) +
        ", 0, 1, 'fail', '', '1.0.0', 1, 1, (SELECT COALESCE(MAX(recorded), 0) + 1 FROM runs), " +
        std::to_string(1797000000000000 + int64_t(i) * 1000000) + "); INSERT INTO pair_failures VALUES ('" + id +
        "', 5, 'lower_to_upper', 'stuck_low', 'stuck low', '1'); COMMIT;";
    PGresult *result = PQexec(connection, transaction.c_str());
    bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!done)
        fprintf(stderr, "%s", PQerrorMessage(connection));
    PQclear(result);
    PQfinish(connection);
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return fprintf(stderr, "usage: %s URL [TRIES]\n", argv[0]), 2;
    std::string url = argv[1];
    long tries = argc > 2 ? atol(argv[2]) : 300;
    std::vector<double> ours, least;
    try {
        open_store(url);  // the schema, made once
        for (long i = 0; i < tries; ++i) {
            double start = now_ms();
            open_store(url)->record(failing_run(i));
            ours.push_back(now_ms() - start);
            start = now_ms();
            if (!connect_and_one_transaction(url, i))
                return 1;
            least.push_back(now_ms() - start);
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "postgresql_record_bench: %s\n", e.what());
        return 1;
    }
    double ratio = median(ours) / median(least);
    printf("PostgreSQL record: %.2f ms; connect plus one transaction: %.2f ms (medians of %ld);"
           " ratio %.2f (limit %.1fx): %s\n",
           median(ours), median(least), tries, ratio, limit_ratio, ratio <= limit_ratio ? "met" : "missed");
    return 0;
}
