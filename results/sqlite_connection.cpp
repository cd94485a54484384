// The station's own store and its spool: SQLite files, written by every check
// on the machine. Writers wait for each other as long as the caller says: a
// few seconds for the store, then the record is spooled; far longer for the
// spool, the last place a record can be kept.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <thread>

#include "platform/own_path.h"
#include "results/sql_connection.h"
#include "results/store_backends.h"
#include "results/store_error.h"

namespace {

// A prepared statement, finalized however its use ends.
typedef std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> sqlite_statement;

// The file at path as the records open it: walked as own_path.h says, so
// that no other user's symlink (dangling or not) decides where root writes;
// made 0600 when new, and given to the folder's owner when root makes it in
// another user's folder (SQLite gives its journal the file's owner and
// mode). The real path, for SQLite to open with no symlink at its end.
std::string own_sqlite_file(const std::string &path)
{
    if (path == ":memory:")
        return path;
    own_path walked = walk_own_path(path);
    if (!walked.failure.empty())
        throw store_error("cannot open " + path + " (" + walked.failure + ")");
    owned_fd made(openat(walked.folder.get(), walked.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (made)
        hand_to_folder_owner(walked);
    else if (errno != EEXIST)
        throw store_error("cannot open " + path + " (" + strerror(errno) + ")");
    return real_path_of(walked);
}

// How often a writer tries the lock again: finely for the span of another's
// commit, a few milliseconds, then less often, so that a long wait costs
// little of the processor.
const std::chrono::microseconds lock_poll_first(100), lock_poll_later(2000);
const int first_polls = 30;

class sqlite_statement_row : public sql_row {
public:
    explicit sqlite_statement_row(sqlite3_stmt *statement) : statement_(statement) {}
    std::string text(int column) const override { return std::string(view(column)); }
    std::string_view view(int column) const override
    {
        const unsigned char *text = sqlite3_column_text(statement_, column);
        return text ? std::string_view(reinterpret_cast<const char *>(text),
                                       size_t(sqlite3_column_bytes(statement_, column)))
                    : std::string_view();
    }
    int64_t integer(int column) const override { return sqlite3_column_int64(statement_, column); }
    bool is_null(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    sqlite3_stmt *statement_;
};

// The file at path as a reader opens it: walked as own_sqlite_file walks it,
// and never made.
std::string existing_sqlite_file(const std::string &path)
{
    own_path walked = walk_own_path(path);
    if (!walked.failure.empty())
        throw store_error("cannot open " + path + " (" + walked.failure + ")");
    return real_path_of(walked);
}

// SQLite set up before its first connection: no statistics of its memory,
// whose one mutex every allocation of every thread takes (serve answers on
// several threads, each with its own connection).
void set_up_sqlite()
{
    static const int done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize();
    }();
    if (done != SQLITE_OK)
        throw store_error(std::string("cannot set up SQLite (") + sqlite3_errstr(done) + ")");
}

// The statement's text with its parameters numbered by place: "?" for the
// one after the highest so far, "?3" for any other "$3". SQLite looks up
// each numbered or named parameter among all of the statement's as it makes
// the statement, thousands in a batch of an import; one numbered by place
// alone it takes as it comes.
std::string numbered_by_place(const std::string &sql)
{
    std::string numbered;
    numbered.reserve(sql.size());
    unsigned long highest = 0;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '\'' || c == '"')
            quote = c;
        else if (c == '$' && i + 1 < sql.size() && isdigit(static_cast<unsigned char>(sql[i + 1]))) {
            size_t end = i + 1;
            while (end < sql.size() && isdigit(static_cast<unsigned char>(sql[end])))
                ++end;
            unsigned long number = std::stoul(sql.substr(i + 1, end - i - 1));
            numbered += number == highest + 1 ? "?" : "?" + sql.substr(i + 1, end - i - 1);
            highest = std::max(highest, number);
            i = end - 1;
            continue;
        }
        numbered += c;
    }
    return numbered;
}

class sqlite_connection : public sql_connection {
public:
    // The lock's wait is handed this connection: it stays where it is made.
    sqlite_connection(const sqlite_connection &) = delete;
    sqlite_connection &operator=(const sqlite_connection &) = delete;

    sqlite_connection(const std::string &path, int lock_wait_ms, give_up_time give_up_at, bool read_only)
        : path_(path), lock_wait_ms_(lock_wait_ms), give_up_at_(give_up_at)
    {
        set_up_sqlite();
        sqlite3 *db = nullptr;
        // One thread uses a connection (serve opens one for each request):
        // no mutex taken around every call, a million a question.
        const int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
        int status = read_only ? sqlite3_open_v2(existing_sqlite_file(path).c_str(), &db,
                                                 SQLITE_OPEN_READONLY | flags, nullptr)
                               : sqlite3_open_v2(own_sqlite_file(path).c_str(), &db,
                                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | flags, nullptr);
        db_.reset(db);  // closed also when opening fails
        if (status != SQLITE_OK)
            throw store_error("cannot open " + path + " (" + (db ? sqlite3_errmsg(db) : sqlite3_errstr(status)) + ")",
                              std::to_string(db ? sqlite3_extended_errcode(db) : status));
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_handler(db, wait_for_lock, this);
        // Off by default in SQLite: the schema's REFERENCES hold only with it.
        execute("PRAGMA foreign_keys = ON", {});
    }

    long execute(const std::string &sql, const std::vector<sql_value> &parameters) override
    {
        statement_use statement(*this, sql, prepare(sql, parameters));
        int status = sqlite3_step(statement.get());
        if (status != SQLITE_DONE && status != SQLITE_ROW)
            fail();
        return sqlite3_changes(db_.get());
    }

    void query(const std::string &sql, const std::vector<sql_value> &parameters,
               const std::function<void(const sql_row &)> &each_row) override
    {
        statement_use statement(*this, sql, prepare(sql, parameters));
        sqlite_statement_row row(statement.get());
        int status;
        while ((status = sqlite3_step(statement.get())) == SQLITE_ROW)
            each_row(row);
        if (status != SQLITE_DONE)
            fail();
    }

    bool has_table(const std::string &name) override
    {
        bool found = false;
        query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {name},
              [&](const sql_row &) { found = true; });
        return found;
    }

    void begin_writing() override { execute("BEGIN IMMEDIATE", {}); }

    bool insert_new(const std::vector<sql_statement> &statements) override
    {
        return insert_new_then(statements, [](bool) {});
    }

    bool insert_new_then(const std::vector<sql_statement> &statements,
                         const std::function<void(bool in_transaction)> &then) override
    {
        write_transaction transaction(*this);
        for (size_t i = 0; i < statements.size(); ++i) {
            try {
                execute(statements[i].sql, statements[i].parameters);
            } catch (const store_error &e) {
                if (i == 0 && (e.code() == std::to_string(SQLITE_CONSTRAINT_PRIMARYKEY) ||
                               e.code() == std::to_string(SQLITE_CONSTRAINT_UNIQUE)))
                    return false;
                throw;
            }
        }
        then(true);
        transaction.commit();
        return true;
    }
    void commit() override { execute("COMMIT", {}); }
    void rollback() noexcept override { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }
    bool file_moved() override
    {
        int moved = 0;
        return sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
    }

private:
    [[noreturn]] void fail() const
    {
        int code = sqlite3_extended_errcode(db_.get());
        int kind = code & 0xFF;
        bool refused = kind == SQLITE_CONSTRAINT || kind == SQLITE_MISMATCH || kind == SQLITE_TOOBIG;
        throw store_error(path_ + ": " + sqlite3_errmsg(db_.get()), std::to_string(code), refused);
    }

    // Another writer holds the file's lock for the few milliseconds of its
    // commit. SQLite's own handler (sqlite3_busy_timeout) sleeps longer at
    // each try, up to 100 ms, so that several checks ending at once would
    // sleep on well after the lock is free; this one tries again at short
    // intervals until the statement's wait is over.
    static int wait_for_lock(void *self, int tries)
    {
        auto *connection = static_cast<sqlite_connection *>(self);
        auto left = connection->lock_wait_ends_ - std::chrono::steady_clock::now();
        if (left <= left.zero())
            return 0;
        std::chrono::steady_clock::duration poll = tries < first_polls ? lock_poll_first : lock_poll_later;
        std::this_thread::sleep_for(std::min(poll, left));
        return 1;
    }

    // Each statement waits for the lock as long as the caller allows, never
    // past its time; none is begun once that time is up.
    void start_the_wait()
    {
        auto now = std::chrono::steady_clock::now();
        if (give_up_at_ != never_give_up && now >= give_up_at_)
            throw store_error(path_ + ": out of time to wait for it");
        lock_wait_ends_ = std::min(now + std::chrono::milliseconds(lock_wait_ms_), give_up_at_);
    }

    // A statement in use, put back among those prepared when done.
    class statement_use {
    public:
        statement_use(sqlite_connection &owner, const std::string &sql, sqlite_statement statement)
            : owner_(owner), sql_(sql), statement_(std::move(statement))
        {
        }
        statement_use(const statement_use &) = delete;
        statement_use &operator=(const statement_use &) = delete;
        ~statement_use() { owner_.put_back(sql_, std::move(statement_)); }
        sqlite3_stmt *get() const { return statement_.get(); }

    private:
        sqlite_connection &owner_;
        const std::string &sql_;
        sqlite_statement statement_;
    };

    // Each text prepared once: an import sends a few texts, each a batch
    // of thousands of values, hundreds of times. A statement in use is taken
    // out, so that a question asked while another's rows are read gets a
    // statement of its own.
    void put_back(const std::string &sql, sqlite_statement statement) noexcept
    {
        if (!statement)
            return;
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
        // The texts of a new store's schema make way for those that follow.
        if (prepared_.size() >= most_prepared)
            prepared_.erase(prepared_.begin());
        prepared_.try_emplace(sql, std::move(statement));
    }

    sqlite_statement prepare(const std::string &sql, const std::vector<sql_value> &parameters)
    {
        start_the_wait();
        sqlite_statement statement(nullptr, sqlite3_finalize);
        if (auto kept = prepared_.find(sql); kept != prepared_.end()) {
            statement = std::move(kept->second);
            prepared_.erase(kept);
        } else {
            const std::string numbered = numbered_by_place(sql);
            sqlite3_stmt *made = nullptr;
            int status = sqlite3_prepare_v2(db_.get(), numbered.c_str(), int(numbered.size()), &made, nullptr);
            statement.reset(made);
            if (status != SQLITE_OK)
                fail();
        }
        sqlite3_stmt *prepared = statement.get();
        // Texts bound in place, not copied: the caller's values are held
        // while the statement is in use, and its bindings cleared after.
        const int bound = sqlite3_bind_parameter_count(prepared);
        for (size_t i = 0; i < parameters.size() && int(i) < bound; ++i) {
            const int index = int(i) + 1;
            int status = std::holds_alternative<int64_t>(parameters[i])
                         ? sqlite3_bind_int64(prepared, index, std::get<int64_t>(parameters[i]))
                         : sqlite3_bind_text(prepared, index, std::get<std::string>(parameters[i]).c_str(),
                                             int(std::get<std::string>(parameters[i]).size()), SQLITE_STATIC);
            if (status != SQLITE_OK)
                fail();
        }
        return statement;
    }

    std::string path_;
    int lock_wait_ms_;
    give_up_time give_up_at_;
    give_up_time lock_wait_ends_;
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db_{nullptr, sqlite3_close};
    // Finalized before the connection closes.
    static constexpr size_t most_prepared = 16;
    std::map<std::string, sqlite_statement> prepared_;
};

} // namespace

std::unique_ptr<sql_connection> open_sqlite_connection(const std::string &path, int lock_wait_ms,
                                                       give_up_time give_up_at)
{
    // The rollback journal, not WAL: a reader of a file it cannot write would
    // leave WAL's shared-memory file behind with the file's modes, and every
    // later writer would fail after the file was writable again.
    return std::make_unique<sqlite_connection>(path, lock_wait_ms, give_up_at, false);
}

backend_connection connect_sqlite_store(const std::string &url, give_up_time give_up_at, store_use use)
{
    const std::string path = url.substr(strlen("sqlite:"));
    auto connection = std::make_unique<sqlite_connection>(path, store_lock_wait_ms, give_up_at, only_reads(use));
    // Another program's database gets no tables of ours beside its own.
    // One statement, one look at the file: a store that another check is
    // making meanwhile has either no tables yet or all of them.
    bool foreign = false;
    connection->query("SELECT COUNT(*), COALESCE(MAX(name = 'tarnovelix_schema'), 0) FROM sqlite_master"
                      " WHERE type = 'table'",
                      {}, [&](const sql_row &row) { foreign = row.integer(0) > 0 && row.integer(1) == 0; });
    if (foreign)
        throw store_error(path + " holds the tables of another program, not a tarnovelix store: left untouched");
    return {std::move(connection), "sqlite:" + path};
}
