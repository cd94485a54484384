#include "results/spool.h"

#include <unistd.h>

#include "record/run_json.h"
#include "results/sql_connection.h"
#include "results/store_url.h"

namespace {

std::unique_ptr<sql_connection> open_spool(bool make)
{
    std::string path = spool_path();
    if (!make && access(path.c_str(), F_OK) != 0)
        return nullptr;
    data_directory(true);
    auto spool = open_sqlite_connection(path, spool_lock_wait_ms);
    spool->execute("CREATE TABLE IF NOT EXISTS spool (run_id TEXT PRIMARY KEY, destination TEXT NOT NULL,"
                   " record TEXT NOT NULL)");
    return spool;
}

} // namespace

void spool_run(const run_record &run, const std::string &destination)
{
    std::unique_ptr<sql_connection> spool;
    try {
        spool = open_spool(true);
    } catch (const std::runtime_error &e) {
        throw store_error(e.what());
    }
    spool->execute("INSERT INTO spool (run_id, destination, record) VALUES ($1, $2, $3)"
                   " ON CONFLICT (run_id) DO NOTHING",
                   {run.run_id, destination, run_to_json(run).dump()});
}

sync_outcome sync_spool(results_store &store, const std::string &destination)
{
    sync_outcome outcome;
    auto spool = open_spool(false);
    if (!spool)
        return outcome;
    std::vector<std::pair<std::string, std::string>> waiting;
    spool->query("SELECT run_id, record FROM spool WHERE destination = $1 ORDER BY rowid", {destination},
                 [&](const sql_row &row) { waiting.emplace_back(row.text(0), row.text(1)); });
    outcome.waiting = long(waiting.size());
    for (const auto &[run_id, record] : waiting) {
        run_record run;
        try {
            run = run_from_json(nlohmann::json::parse(record));
        } catch (const nlohmann::json::exception &e) {
            throw store_error(spool_path() + ": the spooled run " + run_id + " cannot be read (" + e.what() + ")");
        }
        if (store.record(run))
            ++outcome.sent;
        else
            ++outcome.already_there;
        spool->execute("DELETE FROM spool WHERE run_id = $1", {run_id});
        --outcome.waiting;
    }
    return outcome;
}

long spooled_runs(const std::string &destination)
{
    auto spool = open_spool(false);
    long count = 0;
    if (spool)
        spool->query("SELECT COUNT(*) FROM spool WHERE destination = $1", {destination},
                     [&](const sql_row &row) { count = long(row.integer(0)); });
    return count;
}
