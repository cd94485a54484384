// The little that the store asks of an SQL database, so that the store's
// statements are written once for SQLite and PostgreSQL. Parameters are
// written $1, $2, ... and always bound, never spliced into the text.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

typedef std::variant<int64_t, std::string> sql_value;

// When a connection stops waiting for its database (a lock, the server's
// answer) and fails the statement: a station has a verdict to move on from.
typedef std::chrono::steady_clock::time_point give_up_time;
const give_up_time never_give_up = give_up_time::max();

class sql_row {
public:
    virtual ~sql_row() = default;
    virtual std::string text(int column) const = 0;
    // Valid until the next row.
    virtual std::string_view view(int column) const = 0;
    virtual int64_t integer(int column) const = 0;
    virtual bool is_null(int column) const = 0;
};

struct sql_statement {
    std::string sql;
    std::vector<sql_value> parameters;
};

class sql_connection {
public:
    virtual ~sql_connection() = default;
    // Rows changed by the statement.
    virtual long execute(const std::string &sql, const std::vector<sql_value> &parameters = {}) = 0;
    virtual void query(const std::string &sql, const std::vector<sql_value> &parameters,
                       const std::function<void(const sql_row &)> &each_row) = 0;
    // As query, for a question that may read much of the store: a server
    // streams the rows in the order of an index, never sorting the answer
    // whole, in its binary form, which the row reads for whole numbers and
    // texts only.
    virtual void query_many(const std::string &sql, const std::vector<sql_value> &parameters,
                            const std::function<void(const sql_row &)> &each_row)
    {
        query(sql, parameters, each_row);
    }
    virtual bool has_table(const std::string &name) = 0;
    // A transaction that holds the store's writer lock from its start, so that
    // concurrent writers queue instead of failing at the commit; see
    // write_transaction.
    virtual void begin_writing() = 0;
    // The first statement inserts a row, the others what belongs to it: all
    // of them in one write transaction under the writer lock, sent to a
    // server together, in one round trip. False, and nothing written, when
    // the first statement's row has a key that is taken already.
    virtual bool insert_new(const std::vector<sql_statement> &statements) = 0;
    // insert_new, then more work on what it stored: in its transaction
    // where the database keeps one open for it (a file's, whose commit
    // costs its syncs), else after its commit; told which.
    virtual bool insert_new_then(const std::vector<sql_statement> &statements,
                                 const std::function<void(bool in_transaction)> &then)
    {
        bool stored = insert_new(statements);
        if (stored)
            then(false);
        return stored;
    }
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // A database in a file: whether its path names another file now (the
    // file moved or removed since it was opened).
    virtual bool file_moved() { return false; }
};

// A write transaction, rolled back unless committed: on any way out of its
// scope, an exception's too.
class write_transaction {
public:
    explicit write_transaction(sql_connection &db) : db_(db) { db_.begin_writing(); }
    ~write_transaction()
    {
        if (!committed_)
            db_.rollback();
    }
    write_transaction(const write_transaction &) = delete;
    write_transaction &operator=(const write_transaction &) = delete;

    void commit()
    {
        db_.commit();
        committed_ = true;
    }

private:
    sql_connection &db_;
    bool committed_ = false;
};

// How long an SQLite writer waits for another's lock: the store a few seconds,
// after which the run is spooled; the spool, the last place a run can be kept,
// far longer, since giving up there loses the run.
const int store_lock_wait_ms = 3000;
const int spool_lock_wait_ms = 60000;

// An SQLite file, made when missing, its foreign keys enforced; writers wait
// lock_wait_ms for each other, and never past give_up_at.
std::unique_ptr<sql_connection> open_sqlite_connection(const std::string &path, int lock_wait_ms,
                                                       give_up_time give_up_at = never_give_up);
