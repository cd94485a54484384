#include "results/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/own_path.h"
#include "platform/printable_text.h"
#include "record/run_json.h"
#include "record/utc_time.h"
#include "results/store_url.h"

namespace {

const int sqlite_corrupt = 11, sqlite_full = 13, sqlite_not_a_database = 26;
const int sqlite_readonly_moved = 1032;  // SQLITE_READONLY_DBMOVED: a write to a file set aside meanwhile

int error_kind(const store_error &e) { return atoi(e.code().c_str()) & 0xFF; }

bool damaged_file(const store_error &e)
{
    return error_kind(e) == sqlite_not_a_database || error_kind(e) == sqlite_corrupt;
}

bool moved_file(const store_error &e) { return atoi(e.code().c_str()) == sqlite_readonly_moved; }

// A spool whose writer has returned holds its runs on the disk, not in a
// cache of the system's: a run spooled before its verdict is shown survives
// a crash of the station right after.
void make_durable(sql_connection &spool) { spool.execute("PRAGMA synchronous = FULL"); }

void make_tables(sql_connection &spool)
{
    spool.execute("CREATE TABLE IF NOT EXISTS spool (run_id TEXT PRIMARY KEY, destination TEXT NOT NULL,"
                  " record TEXT NOT NULL)");
    spool.execute("CREATE TABLE IF NOT EXISTS set_aside (run_id TEXT NOT NULL, destination TEXT NOT NULL,"
                  " record TEXT NOT NULL, reason TEXT NOT NULL, set_aside_us BIGINT NOT NULL)");
}

// The spool at path, made where there is none, with its tables.
std::unique_ptr<sql_connection> spool_with_tables(const std::string &path, give_up_time give_up_at)
{
    auto spool = open_sqlite_connection(path, spool_lock_wait_ms, give_up_at);
    make_durable(*spool);
    make_tables(*spool);
    return spool;
}

// The spool's tables as this program reads them, or why not.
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

// Why a file cannot serve as the spool: it is no spool at all (not a
// database, or tables of another shape), or SQLite finds it damaged.
struct spool_fault {
    std::string why;  // "" when it serves
    bool damaged = false;
};

// The file's pages as SQLite's own check finds them and its tables, made
// where it has none yet. Read under one taking of the file's lock: checks
// ending at once each open the spool, and each taking of the lock waits
// for another's commit.
spool_fault examined(sql_connection &spool)
{
    std::string finding, shape;
    spool.execute("BEGIN");
    try {
        // "ok", or the first fault after a line that names the database.
        spool.query("PRAGMA quick_check(1)", {}, [&](const sql_row &row) { finding = row.text(0); });
        if (finding.rfind("*** ", 0) == 0 && finding.find('\n') != std::string::npos)
            finding.erase(0, finding.find('\n') + 1);
        shape = finding == "ok" ? shape_problem(spool) : "";
    } catch (const store_error &e) {
        spool.rollback();
        if (!damaged_file(e))
            throw;
        return {e.what(), error_kind(e) == sqlite_corrupt};
    }
    spool.commit();
    if (finding != "ok")
        return {"SQLite's check finds: " + finding, true};
    if (!shape.empty()) {  // new, older, or not a spool
        make_tables(spool);
        shape = shape_problem(spool);
    }
    return {shape, false};
}

// A table of the spool as its rows are moved out of a damaged file: its
// columns, each a text but for set_aside_us.
struct spool_table {
    const char *name;
    std::vector<const char *> columns;
    const char *insert;  // of one row, its values in that order
};

const spool_table waiting_runs{"spool", {"run_id", "destination", "record"},
                               "INSERT INTO spool (run_id, destination, record) VALUES ($1, $2, $3)"
                               " ON CONFLICT (run_id) DO NOTHING"};
const spool_table set_aside_runs{"set_aside", {"run_id", "destination", "record", "reason", "set_aside_us"},
                                 "INSERT INTO set_aside (run_id, destination, record, reason, set_aside_us)"
                                 " VALUES ($1, $2, $3, $4, $5)"};

// Whether SQLite reads its way to the rows of table from rowid on; a fault
// other than damage (the disk, the lock) is thrown.
bool readable_from(sql_connection &damaged, const spool_table &table, int64_t rowid)
{
    try {
        damaged.query(std::string("SELECT rowid FROM ") + table.name + " WHERE rowid >= $1 ORDER BY rowid LIMIT 1",
                      {rowid}, [](const sql_row &) {});
        return true;
    } catch (const store_error &e) {
        if (!damaged_file(e))
            throw;
        return false;
    }
}

// Where reading can start again past a damaged stretch that a read from
// rowid meets at once: steps that double find a place past it, halving then
// finds where it ends. None when no read past rowid gets through.
std::optional<int64_t> readable_again(sql_connection &damaged, const spool_table &table, int64_t rowid)
{
    if (rowid == INT64_MAX)
        return std::nullopt;
    int64_t unreadable = rowid, step = 1;
    while (!readable_from(damaged, table, rowid + step)) {
        unreadable = rowid + step;
        if (step > (INT64_MAX - rowid) / 2)
            return std::nullopt;
        step *= 2;
    }
    int64_t readable = rowid + step;
    while (readable - unreadable > 1) {
        int64_t middle = unreadable + (readable - unreadable) / 2;
        (readable_from(damaged, table, middle) ? readable : unreadable) = middle;
    }
    return readable;
}

// The rows of table that SQLite can read in a damaged file, in their order,
// each stretch that it cannot read stepped over.
std::vector<std::vector<sql_value>> readable_rows(sql_connection &damaged, const spool_table &table)
{
    std::string columns;
    for (const char *column : table.columns)
        columns += std::string(", ") + column;
    const std::string select =
        std::string("SELECT rowid") + columns + " FROM " + table.name + " WHERE rowid >= $1 ORDER BY rowid";
    std::vector<std::vector<sql_value>> rows;
    // Rowids start at 1; none follows INT64_MAX.
    std::optional<int64_t> from = 1;
    while (from) {
        try {
            damaged.query(select, {*from}, [&](const sql_row &row) {
                int64_t rowid = row.integer(0);
                from = rowid == INT64_MAX ? rowid : rowid + 1;
                std::vector<sql_value> values;
                for (size_t i = 0; i < table.columns.size(); ++i)
                    values.push_back(strcmp(table.columns[i], "set_aside_us") == 0 ? sql_value(row.integer(int(i) + 1))
                                                                                    : sql_value(row.text(int(i) + 1)));
                rows.push_back(std::move(values));
            });
            break;
        } catch (const store_error &e) {
            if (!damaged_file(e))
                throw;
            from = readable_again(damaged, table, *from);
        }
    }
    return rows;
}

// The rows of table read from the damaged file into the new spool; gives
// how many it took.
long salvage(sql_connection &damaged, sql_connection &spool, const spool_table &table)
{
    long taken = 0;
    for (const auto &row : readable_rows(damaged, table))
        taken += spool.execute(table.insert, row);
    return taken;
}

// The file at path set aside whole, and a new spool made in its place; a
// damaged one's readable runs, waiting and set aside, moved into the new
// one first, in their order, however long that takes. The path holds the
// old file until the new one takes its place in one rename, so that a
// program ended on the way leaves the spool as it was. Said in one line.
void set_aside_whole(sql_connection &found, const spool_fault &fault, const std::string &path)
{
    // Other writers of the file wait while it is read, then find it moved.
    try {
        found.begin_writing();
    } catch (const store_error &) {
        // Not even a database: nobody writes it.
    }
    const std::string stamp = std::to_string(wall_clock_us());
    const std::string made = path + ".new-" + stamp;
    const std::string aside = path + (fault.damaged ? ".damaged-" : ".not-a-spool-") + stamp;
    long waiting = 0, set_aside = 0;
    std::string lost;
    try {
        auto spool = spool_with_tables(made, never_give_up);
        try {
            if (fault.damaged) {
                auto damaged = open_sqlite_connection(path, spool_lock_wait_ms);
                write_transaction moving(*spool);
                waiting = salvage(*damaged, *spool, waiting_runs);
                set_aside = salvage(*damaged, *spool, set_aside_runs);
                moving.commit();
            }
        } catch (const store_error &e) {
            // A disk with no room for the runs has none for them in a new
            // spool either: the spool stays as it is, salvaged once there is.
            if (error_kind(e) == sqlite_full)
                throw;
            waiting = set_aside = 0;
            lost = e.what();
        }
    } catch (const store_error &) {
        unlink(made.c_str());
        found.rollback();
        throw;
    }
    if (link(path.c_str(), aside.c_str()) != 0 || rename(made.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(made.c_str());
        found.rollback();
        throw store_error("cannot set the spool " + path + " aside (" + strerror(error) + "): " + fault.why);
    }
    found.rollback();
    if (!fault.damaged) {
        fprintf(stderr, "%s: warning: %s is not a spool (%s); moved to %s, a new one made\n",
                program_invocation_short_name, printable_text(path).c_str(), printable_text(fault.why).c_str(),
                printable_text(aside).c_str());
        return;
    }
    std::string salvaged = lost.empty() ? std::to_string(waiting + set_aside) + " runs salvaged" +
                                              (set_aside ? " (" + std::to_string(set_aside) + " of them set aside)" : "")
                                        : "its runs not salvaged (" + lost + ")";
    fprintf(stderr, "%s: warning: the spool %s is damaged (%s); %s into a new one, the damaged file moved to %s\n",
            program_invocation_short_name, printable_text(path).c_str(), printable_text(fault.why).c_str(),
            printable_text(salvaged).c_str(), printable_text(aside).c_str());
}

// How long a program waits for another that sets the spool aside.
const std::chrono::milliseconds set_aside_wait(spool_lock_wait_ms);

bool lock_to_set_aside(int fd)
{
    auto give_up_at = std::chrono::steady_clock::now() + set_aside_wait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up_at)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool names_file(const std::string &path, int fd)
{
    struct stat held, there;
    return fstat(fd, &held) == 0 && stat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
           held.st_ino == there.st_ino;
}

// The spool in place of found, which fault keeps from serving: found set
// aside by this program, unless another has done so already (the file at
// the spool's path is then another one). Programs that find the fault at
// once take the file's own lock in turn.
std::unique_ptr<sql_connection> renewed(std::unique_ptr<sql_connection> found, const spool_fault &fault,
                                        give_up_time give_up_at)
{
    const std::string path = spool_path();
    owned_fd held(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // found is closed before held: closing any descriptor of a file drops
    // the locks that SQLite holds on it.
    try {
        if (held && lock_to_set_aside(held.get()) && names_file(path, held.get()) && !found->file_moved())
            set_aside_whole(*found, fault, path);
    } catch (const std::exception &) {
        found.reset();
        throw;
    }
    found.reset();
    held.reset();
    return spool_with_tables(path, give_up_at);
}

std::unique_ptr<sql_connection> open_spool(bool make, give_up_time give_up_at)
{
    std::string path = spool_path();
    if (!make && access(path.c_str(), F_OK) != 0)
        return nullptr;
    data_directory(true);
    // Read first by the examination: SQLite reads a file that is no
    // database for any pragma.
    auto spool = open_sqlite_connection(path, spool_lock_wait_ms, give_up_at);
    spool_fault fault = examined(*spool);
    if (!fault.why.empty())
        return renewed(std::move(spool), fault, give_up_at);
    make_durable(*spool);
    return spool;
}

// work done on the spool, made first if make is set (else nothing is done
// where there is none). Where SQLite finds the spool damaged on the way, or
// the file was set aside meanwhile by another program, work is done again on
// the spool in its place: what it did before is undone or is done again
// harmlessly (a run sent twice is stored once).
template <typename Work, typename Result = std::invoke_result_t<Work, sql_connection &>>
Result on_spool(bool make, give_up_time give_up_at, Work work)
{
    auto spool = open_spool(make, give_up_at);
    if (!spool)
        return Result();
    try {
        return work(*spool);
    } catch (const store_error &e) {
        if (!damaged_file(e) && !moved_file(e))
            throw;
        spool = renewed(std::move(spool), {e.what(), error_kind(e) == sqlite_corrupt}, give_up_at);
    }
    return work(*spool);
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
    try {
        on_spool(true, never_give_up, [&](sql_connection &spool) {
            spool.execute("INSERT INTO spool (run_id, destination, record) VALUES ($1, $2, $3)"
                          " ON CONFLICT (run_id) DO NOTHING",
                          {run.run_id, destination, run_to_stored_json(run).dump()});
        });
    } catch (const store_error &) {
        throw;
    } catch (const std::runtime_error &e) {  // no data directory
        throw store_error(e.what());
    }
}

namespace {

// The runs spooled for destination sent, outcome counting them: taken up
// again on a spool that replaces a damaged one, what was sent before stays
// counted.
void sync_from(sql_connection &spool, results_store &store, const std::string &destination, sync_outcome &outcome)
{
    std::vector<spooled_run> waiting = runs_for(spool, destination);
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
            if (!e.refused())
                throw;
            set_aside(spool, spooled, std::string("refused by the store: ") + e.what());
            ++outcome.set_aside;
            --outcome.waiting;
            continue;
        }
        spool.execute("DELETE FROM spool WHERE run_id = $1", {spooled.run_id});
        --outcome.waiting;
    }
}

} // namespace

sync_outcome sync_spool(results_store &store, const std::string &destination, give_up_time give_up_at)
{
    sync_outcome outcome;
    on_spool(false, give_up_at, [&](sql_connection &spool) { sync_from(spool, store, destination, outcome); });
    return outcome;
}

sync_outcome unspool_and_sync(const std::string &run_id, results_store &store, const std::string &destination,
                              give_up_time give_up_at)
{
    sync_outcome outcome;
    on_spool(false, give_up_at, [&](sql_connection &spool) {
        spool.execute("DELETE FROM spool WHERE run_id = $1", {run_id});
        sync_from(spool, store, destination, outcome);
    });
    return outcome;
}

long spooled_runs(const std::string &destination) { return spool_waiting(destination).runs; }

spool_wait spool_waiting(const std::string &destination)
{
    return on_spool(false, never_give_up, [&](sql_connection &spool) {
        spool_wait wait;
        std::vector<spooled_run> waiting = runs_for(spool, destination);
        wait.runs = long(waiting.size());
        if (!waiting.empty())
            try {
                wait.oldest_started_us =
                    run_from_stored_json(nlohmann::json::parse(waiting.front().record)).started_us;
            } catch (const std::exception &) {
                // Set aside at its sending; the others are counted still.
            }
        return wait;
    });
}

spool_contents spool_listing()
{
    return on_spool(false, never_give_up, [](sql_connection &spool) {
        spool_contents contents;
        destinations names;
        std::map<std::string, long> waiting;
        spool.query("SELECT destination, COUNT(*) FROM spool GROUP BY destination", {},
                    [&](const sql_row &row) { waiting[names.of(row.text(0))] += long(row.integer(1)); });
        for (const auto &[destination, count] : waiting)
            contents.waiting.push_back({destination, count});
        spool.query("SELECT run_id, destination, reason, set_aside_us FROM set_aside ORDER BY set_aside_us, rowid",
                    {}, [&](const sql_row &row) {
                        contents.set_aside.push_back(
                            {row.text(0), names.of(row.text(1)), row.text(2), row.integer(3)});
                    });
        return contents;
    });
}

namespace {

// Beside the runs, in a table of its own that the runs' checks ignore.
const char spooled_states_table[] =
    "CREATE TABLE IF NOT EXISTS station_states (destination TEXT NOT NULL, station TEXT NOT NULL,"
    " state TEXT NOT NULL, PRIMARY KEY (destination, station))";

} // namespace

void spool_state(const station_state &state, const std::string &destination, give_up_time give_up_at)
{
    on_spool(true, give_up_at, [&](sql_connection &spool) {
        write_transaction transaction(spool);
        spool.execute(spooled_states_table);
        spool.execute("INSERT INTO station_states (destination, station, state) VALUES ($1, $2, $3)"
                      " ON CONFLICT (destination, station) DO UPDATE SET state = excluded.state",
                      {destination, state.station, state_text(state)});
        transaction.commit();
    });
}

void send_spooled_states(results_store &store, const std::string &destination, give_up_time give_up_at)
{
    on_spool(false, give_up_at, [&](sql_connection &spool) {
        if (!spool.has_table("station_states"))
            return;
        destinations names;
        const std::string wanted = names.of(destination);
        std::vector<std::pair<std::string, std::string>> kept;  // destination as spooled, state
        spool.query("SELECT destination, state FROM station_states", {}, [&](const sql_row &row) {
            if (names.of(row.text(0)) == wanted)
                kept.emplace_back(row.text(0), row.text(1));
        });
        for (const auto &[spooled, text] : kept) {
            try {
                store.tell_state(state_from_text(text));
            } catch (const nlohmann::json::exception &) {
                // Not a state this program reads: of no use to any store.
            }
            spool.execute("DELETE FROM station_states WHERE destination = $1 AND state = $2", {spooled, text});
        }
    });
}
