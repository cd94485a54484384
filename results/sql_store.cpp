#include "results/sql_store.h"

#include <map>

namespace {

const char *const schema_statements[] = {
    "CREATE TABLE tarnovelix_schema (version INTEGER NOT NULL)",
    "CREATE TABLE runs ("
    " run_id TEXT PRIMARY KEY,"
    " serial TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " pci_address TEXT NOT NULL,"
    " vendor_id INTEGER NOT NULL,"
    " device_id INTEGER NOT NULL,"
    " subsystem_vendor_id INTEGER NOT NULL,"
    " subsystem_id INTEGER NOT NULL,"
    " revision INTEGER NOT NULL,"
    " io_base INTEGER NOT NULL,"
    " started TEXT NOT NULL,"
    " started_us BIGINT NOT NULL,"
    " duration_us BIGINT NOT NULL,"
    " passes BIGINT NOT NULL,"
    " result TEXT NOT NULL CHECK (result IN ('pass', 'fail')),"
    " program_version TEXT NOT NULL,"
    " attempt BIGINT NOT NULL)",
    "CREATE INDEX runs_by_start ON runs (started_us, run_id)",
    "CREATE INDEX runs_by_serial ON runs (serial, started_us)",
    "CREATE TABLE pair_failures ("
    " run_id TEXT NOT NULL REFERENCES runs (run_id),"
    " pair INTEGER NOT NULL CHECK (pair BETWEEN 0 AND 31),"
    " direction TEXT NOT NULL,"
    " verdict TEXT NOT NULL,"
    " message TEXT NOT NULL,"
    " failed_passes TEXT NOT NULL,"
    " PRIMARY KEY (run_id, pair, direction))",
};

const char run_columns[] =
    "run_id, serial, operator, station, pci_address, vendor_id, device_id, subsystem_vendor_id, subsystem_id,"
    " revision, io_base, started, started_us, duration_us, passes, result, program_version, attempt";

// The runs of a filter: $1 since, $2 until (0: open), $3 station, $4 serial ('': any).
const char filtered[] = " WHERE (CAST($1 AS BIGINT) = 0 OR r.started_us >= CAST($1 AS BIGINT))"
                        " AND (CAST($2 AS BIGINT) = 0 OR r.started_us < CAST($2 AS BIGINT))"
                        " AND ($3 = '' OR r.station = $3) AND ($4 = '' OR r.serial = $4)";

std::vector<sql_value> filter_values(const run_filter &filter)
{
    return {filter.since_us, filter.until_us, filter.station, filter.serial};
}

class sql_store : public results_store {
public:
    sql_store(std::unique_ptr<sql_connection> connection, const std::string &name)
        : db_(std::move(connection)), name_(name)
    {
        if (!db_->has_table("tarnovelix_schema")) {
            writing([&] {
                if (!db_->has_table("tarnovelix_schema"))
                    make_schema();
            });
        }
        int64_t version = 0;
        db_->query("SELECT MAX(version) FROM tarnovelix_schema", {},
                   [&](const sql_row &row) { version = row.integer(0); });
        if (version > schema_version)
            throw store_error(name_ + " has records of schema version " + std::to_string(version) +
                              ", newer than this program's " + std::to_string(schema_version) +
                              ": left untouched; use a newer tarnovelix-qc");
        if (version < 1)
            throw store_error(name_ + " has no schema version: not a store of tarnovelix-qc");
    }

    bool record(const run_record &run) override
    {
        bool stored = false;
        writing([&] {
            bool numbered = !run.serial.empty();
            const char earlier[] = " serial = $1 AND (started_us < $2 OR (started_us = $2 AND run_id < $3))";
            int64_t attempt = 0;
            if (numbered)
                db_->query(std::string("SELECT COUNT(*) FROM runs WHERE") + earlier,
                           {run.serial, run.started_us, run.run_id},
                           [&](const sql_row &row) { attempt = row.integer(0) + 1; });
            std::vector<sql_value> values{run.run_id,
                                          run.serial,
                                          run.operator_name,
                                          run.station,
                                          run.card.pci_address,
                                          int64_t(run.card.vendor_id),
                                          int64_t(run.card.device_id),
                                          int64_t(run.card.subsystem_vendor_id),
                                          int64_t(run.card.subsystem_id),
                                          int64_t(run.card.revision),
                                          int64_t(run.card.io_base),
                                          iso8601_utc(run.started_us),
                                          run.started_us,
                                          run.duration_us,
                                          int64_t(run.passes),
                                          std::string(run.passed ? "pass" : "fail"),
                                          run.program_version,
                                          attempt};
            stored = db_->execute(std::string("INSERT INTO runs (") + run_columns +
                                      ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15,"
                                      " $16, $17, $18) ON CONFLICT (run_id) DO NOTHING",
                                  values) == 1;
            if (!stored)
                return;
            // A run spooled and sent late comes before the later attempts.
            if (numbered)
                db_->execute("UPDATE runs SET attempt = attempt + 1 WHERE serial = $1 AND"
                             " (started_us > $2 OR (started_us = $2 AND run_id > $3))",
                             {run.serial, run.started_us, run.run_id});
            for (const auto &failure : run.failures)
                db_->execute("INSERT INTO pair_failures (run_id, pair, direction, verdict, message, failed_passes)"
                             " VALUES ($1, $2, $3, $4, $5, $6)",
                             {run.run_id, int64_t(failure.pair), failure.direction, failure.verdict, failure.message,
                              passes_text(failure.failing)});
        });
        return stored;
    }

    run_outcomes outcomes(const run_filter &filter) override
    {
        run_outcomes found;
        db_->query(std::string("SELECT serial, station, started_us / 86400000000, result, attempt FROM runs r") +
                       filtered,
                   filter_values(filter), [&](const sql_row &row) {
                       std::string_view station = row.view(1);
                       // Few stations, many runs: each name is kept once.
                       size_t index = found.stations.size();
                       while (index > 0 && found.stations[index - 1] != station)
                           --index;
                       if (index == 0) {
                           found.stations.emplace_back(station);
                           index = found.stations.size();
                       }
                       found.runs.push_back({std::string(row.view(0)), int(index - 1), int(row.integer(2)),
                                             row.view(3) == "pass", long(row.integer(4))});
                   });
        return found;
    }

    long count_runs(const run_filter &filter) override
    {
        long count = 0;
        db_->query(std::string("SELECT COUNT(*) FROM runs r") + filtered, filter_values(filter),
                   [&](const sql_row &row) { count = long(row.integer(0)); });
        return count;
    }

    std::vector<pair_failure_count> pair_failures(const run_filter &filter) override
    {
        // Joined with the runs only when the runs are chosen: the join
        // doubles the time of a question about all of them.
        bool chosen = filter.since_us || filter.until_us || !filter.station.empty() || !filter.serial.empty();
        const std::string failures_of_filter =
            chosen ? std::string(" FROM pair_failures f JOIN runs r ON r.run_id = f.run_id") + filtered
                   : std::string(" FROM pair_failures f");
        std::vector<sql_value> values = chosen ? filter_values(filter) : std::vector<sql_value>{};
        std::map<int, pair_failure_count> pairs;
        db_->query("SELECT f.pair, COUNT(DISTINCT f.run_id)" + failures_of_filter + " GROUP BY f.pair", values,
                   [&](const sql_row &row) {
                       int pair = int(row.integer(0));
                       pairs[pair] = {pair, long(row.integer(1)), {}};
                   });
        db_->query("SELECT f.pair, f.verdict, COUNT(*)" + failures_of_filter + " GROUP BY f.pair, f.verdict", values,
                   [&](const sql_row &row) {
                       pairs[int(row.integer(0))].verdicts[row.text(1)] = long(row.integer(2));
                   });
        std::vector<pair_failure_count> found;
        for (auto &[pair, count] : pairs)
            found.push_back(std::move(count));
        return found;
    }

    std::vector<run_record> runs(const run_filter &filter) override
    {
        std::vector<run_record> found;
        std::map<std::string, size_t> index;
        db_->query(std::string("SELECT ") + run_columns + " FROM runs r" + filtered + " ORDER BY started_us, run_id",
                   filter_values(filter), [&](const sql_row &row) {
                       run_record run;
                       run.run_id = row.text(0);
                       run.serial = row.text(1);
                       run.operator_name = row.text(2);
                       run.station = row.text(3);
                       run.card.pci_address = row.text(4);
                       run.card.vendor_id = uint16_t(row.integer(5));
                       run.card.device_id = uint16_t(row.integer(6));
                       run.card.subsystem_vendor_id = uint16_t(row.integer(7));
                       run.card.subsystem_id = uint16_t(row.integer(8));
                       run.card.revision = uint8_t(row.integer(9));
                       run.card.io_base = uint16_t(row.integer(10));
                       run.started_us = row.integer(12);
                       run.duration_us = row.integer(13);
                       run.passes = long(row.integer(14));
                       run.passed = row.text(15) == "pass";
                       run.program_version = row.text(16);
                       run.attempt = long(row.integer(17));
                       index[run.run_id] = found.size();
                       found.push_back(std::move(run));
                   });
        db_->query(std::string("SELECT f.run_id, f.pair, f.direction, f.verdict, f.message, f.failed_passes"
                               " FROM pair_failures f JOIN runs r ON r.run_id = f.run_id") +
                       filtered + " ORDER BY f.pair, f.direction",
                   filter_values(filter), [&](const sql_row &row) {
                       auto run = index.find(row.text(0));
                       if (run == index.end())
                           return;
                       found[run->second].failures.push_back({int(row.integer(1)), row.text(2), row.text(3),
                                                              row.text(4), passes_from_text(row.text(5))});
                   });
        return found;
    }

private:
    template <typename work> void writing(work &&body)
    {
        db_->begin_writing();
        try {
            body();
            db_->commit();
        } catch (...) {
            db_->rollback();
            throw;
        }
    }

    void make_schema()
    {
        for (const char *statement : schema_statements)
            db_->execute(statement, {});
        db_->execute("INSERT INTO tarnovelix_schema (version) VALUES ($1)", {int64_t(schema_version)});
    }

    std::unique_ptr<sql_connection> db_;
    std::string name_;
};

} // namespace

std::unique_ptr<results_store> make_sql_store(std::unique_ptr<sql_connection> connection, const std::string &name)
{
    return std::make_unique<sql_store>(std::move(connection), name);
}

std::unique_ptr<results_store> open_store(const std::string &url)
{
    if (url.rfind("sqlite:", 0) == 0)
        return open_sqlite_store(url.substr(7));
    return open_postgresql_store(url);
}
