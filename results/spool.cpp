/*
 * Keeps runs in a local SQLite file until their store has them. A run enters through spool_run and
 * leaves either by deletion, once the store has answered for it, or by a move to the set_aside
 * table with a reason. Each public function opens the spool for itself through open_spool, which
 * also adds missing tables and replaces a file that is no spool. Destinations are compared after
 * normalizing, so the rows are matched in this code and not in SQL.
 */
#include "results/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "record/run_json.h"
#include "record/utc_time.h"
#include "results/store_url.h"

namespace {

const int sqlite_not_a_database = 26, sqlite_corrupt = 11;

bool damaged_file(const store_error &e)
{
    // SQLite's extended codes carry the primary code in their low byte: 267 & 0xFF is 11, a
    // corrupt file. A code that is not a number becomes 0 and does not count as damage.
    int kind = atoi(e.code().c_str()) & 0xFF;
    return kind == sqlite_not_a_database || kind == sqlite_corrupt;
}

// A spool whose writer has returned holds its runs on the disk, not in a
// cache of the system's: a run spooled before its verdict is shown survives
// a crash of the station right after.
std::unique_ptr<sql_connection> spool_at(const std::string &path, give_up_time give_up_at)
{
    auto spool = open_sqlite_connection(path, spool_lock_wait_ms, give_up_at);
    spool->execute("PRAGMA synchronous = FULL");
    return spool;
}

void make_tables(sql_connection &spool)
{
    spool.execute("CREATE TABLE IF NOT EXISTS spool (run_id TEXT PRIMARY KEY, destination TEXT NOT NULL,"
                  " record TEXT NOT NULL)");
    spool.execute("CREATE TABLE IF NOT EXISTS set_aside (run_id TEXT NOT NULL, destination TEXT NOT NULL,"
                  " record TEXT NOT NULL, reason TEXT NOT NULL, set_aside_us BIGINT NOT NULL)");
}

// The spool's tables as this program reads them, or why not. One statement,
// so that the file's lock is taken once: checks ending at once each open the
// spool, and each taking of the lock waits for another's commit.
std::string shape_problem(sql_connection &spool)
{
    try {
        // LIMIT 0 makes SQLite resolve every table and column named here without returning a row,
        // so a missing one shows as an error.
        spool.query("SELECT s.run_id, s.destination, s.record, a.run_id, a.destination, a.record, a.reason,"
                    " a.set_aside_us FROM spool s, set_aside a LIMIT 0",
                    {}, [](const sql_row &) {});
        return "";
    } catch (const store_error &e) {
        return e.what();
    }
}

// The file at path moved aside whole, unless another program has done so
// already (the file there is then another one).
void set_aside_whole(const std::string &path, const std::string &why)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // The lock belongs to the opened file, not to its name. Another program may have renamed that
    // file while this one waited, so device and inode are compared with what the path names now;
    // without that, a newly made spool could be moved aside.
    flock(fd, LOCK_EX);
    struct stat held, there;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
        held.st_ino == there.st_ino) {
        std::string aside = path + ".not-a-spool-" + std::to_string(wall_clock_us());
        if (rename(path.c_str(), aside.c_str()) == 0)
            fprintf(stderr, "%s: warning: %s is not a spool (%s); moved to %s, a new one made\n",
                    program_invocation_short_name, path.c_str(), why.c_str(), aside.c_str());
    }
    close(fd);
}

std::unique_ptr<sql_connection> open_spool(bool make, give_up_time give_up_at = never_give_up)
{
    std::string path = spool_path();
    // A caller that only reads or sends gets null and leaves no empty file behind.
    if (!make && access(path.c_str(), F_OK) != 0)
        return nullptr;
    data_directory(true);
    std::string problem;
    try {
        auto spool = spool_at(path, give_up_at);
        problem = shape_problem(*spool);
        if (!problem.empty()) {  // new, older, or not a spool
            // Adds only the tables that are missing. A table that exists with other columns is
            // left as it is, so the second check still reports a problem and the file is moved
            // aside.
            make_tables(*spool);
            problem = shape_problem(*spool);
        }
        if (problem.empty())
            return spool;
    } catch (const store_error &e) {
        // Only damage to the file justifies replacing it. Other errors, such as a lock not
        // obtained in time, go to the caller, and the spool with its waiting runs stays in place.
        if (!damaged_file(e))
            throw;
        problem = e.what();
    }
    set_aside_whole(path, problem);
    // The path now names either no file or one that another program has just made; opening creates
    // the first, and IF NOT EXISTS accepts the tables of the second.
    auto spool = spool_at(path, give_up_at);
    make_tables(*spool);
    return spool;
}

// One destination for each spelling found in the spool: rows written by an
// older program carry the URL as it was given.
class destinations {
public:
    const std::string &of(const std::string &spooled)
    {
        auto known = seen_.find(spooled);
        if (known != seen_.end())
            return known->second;
        // A spelling that store_destination rejects stands for itself, so its rows are still
        // counted and listed.
        std::string destination = spooled;
        try {
            destination = store_destination(spooled);
        } catch (const std::invalid_argument &) {
        }
        return seen_[spooled] = destination;
    }

private:
    std::map<std::string, std::string> seen_;
};

struct spooled_run {
    std::string run_id, destination, record;
};

// The runs spooled for destination, however it or they were spelled.
std::vector<spooled_run> runs_for(sql_connection &spool, const std::string &destination)
{
    destinations names;
    const std::string wanted = names.of(destination);
    std::vector<spooled_run> found;
    // The rows are collected before the caller works on them, so it can delete from the table
    // without disturbing a running query. Ordering by rowid gives the oldest first.
    spool.query("SELECT run_id, destination, record FROM spool ORDER BY rowid", {}, [&](const sql_row &row) {
        if (names.of(row.text(1)) == wanted)
            found.push_back({row.text(0), row.text(1), row.text(2)});
    });
    return found;
}

void set_aside(sql_connection &spool, const spooled_run &run, const std::string &reason)
{
    // One transaction for both statements: after a crash or an error the run is in one of the two
    // tables, neither lost nor in both.
    write_transaction moving(spool);
    spool.execute("INSERT INTO set_aside (run_id, destination, record, reason, set_aside_us)"
                  " VALUES ($1, $2, $3, $4, $5)",
                  {run.run_id, run.destination, run.record, reason, wall_clock_us()});
    spool.execute("DELETE FROM spool WHERE run_id = $1", {run.run_id});
    moving.commit();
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
    // A run id already in the spool keeps its first record; spooling it again changes nothing.
    spool->execute("INSERT INTO spool (run_id, destination, record) VALUES ($1, $2, $3)"
                   " ON CONFLICT (run_id) DO NOTHING",
                   {run.run_id, destination, run_to_stored_json(run).dump()});
}

namespace {

sync_outcome sync_from(sql_connection &spool, results_store &store, const std::string &destination)
{
    sync_outcome outcome;
    std::vector<spooled_run> waiting = runs_for(spool, destination);
    // Starts at the full number and falls by one for each run that leaves the spool. Of 5 runs, 3
    // new to the store, 1 known to it and 1 refused end as sent 3, already_there 1, set_aside 1,
    // waiting 0.
    outcome.waiting = long(waiting.size());
    for (const auto &spooled : waiting) {
        run_record run;
        try {
            run = run_from_stored_json(nlohmann::json::parse(spooled.record));
        } catch (const std::exception &e) {  // of the JSON, or a result that is none of ours
            set_aside(spool, spooled, std::string("cannot be read: ") + e.what());
            ++outcome.set_aside;
            --outcome.waiting;
            continue;
        }
        try {
            if (store.record(run))
                ++outcome.sent;
            else
                ++outcome.already_there;
        } catch (const store_error &e) {
            // A refusal concerns this run alone, so the loop goes on with the next. Any other
            // store error ends the sync, with this run and those behind it still spooled.
            if (!e.refused())
                throw;
            set_aside(spool, spooled, std::string("refused by the store: ") + e.what());
            ++outcome.set_aside;
            --outcome.waiting;
            continue;
        }
        // Deleted only after the store has answered. If the program stops in between, the run is
        // sent again next time and counted as already there.
        spool.execute("DELETE FROM spool WHERE run_id = $1", {spooled.run_id});
        --outcome.waiting;
    }
    return outcome;
}

} // namespace

sync_outcome sync_spool(results_store &store, const std::string &destination, give_up_time give_up_at)
{
    auto spool = open_spool(false, give_up_at);
    return spool ? sync_from(*spool, store, destination) : sync_outcome();
}

sync_outcome unspool_and_sync(const std::string &run_id, results_store &store, const std::string &destination,
                              give_up_time give_up_at)
{
    auto spool = open_spool(false, give_up_at);
    if (!spool)
        return sync_outcome();
    // The store is not asked about this run: the caller must know that it is stored. Deleting it
    // first keeps sync_from from sending it again.
    spool->execute("DELETE FROM spool WHERE run_id = $1", {run_id});
    return sync_from(*spool, store, destination);
}

long spooled_runs(const std::string &destination)
{
    auto spool = open_spool(false);
    return spool ? long(runs_for(*spool, destination).size()) : 0;
}

spool_contents spool_listing()
{
    spool_contents contents;
    auto spool = open_spool(false);
    if (!spool)
        return contents;
    destinations names;
    std::map<std::string, long> waiting;
    // SQL groups by exact spelling; the sum joins spellings of one store, so groups of 2 and 3
    // runs become one entry of 5.
    spool->query("SELECT destination, COUNT(*) FROM spool GROUP BY destination", {},
                 [&](const sql_row &row) { waiting[names.of(row.text(0))] += long(row.integer(1)); });
    for (const auto &[destination, count] : waiting)
        contents.waiting.push_back({destination, count});
    // rowid settles the order of runs set aside in the same microsecond.
    spool->query("SELECT run_id, destination, reason, set_aside_us FROM set_aside ORDER BY set_aside_us, rowid", {},
                 [&](const sql_row &row) {
                     contents.set_aside.push_back({row.text(0), names.of(row.text(1)), row.text(2), row.integer(3)});
                 });
    return contents;
}
