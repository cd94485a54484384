// Where the store's statements differ between its databases: how a batch of
// runs is inserted and asked about, and what a schema's upgrade may do.
// Each back end has its own; the rest of the store is written once.
#pragma once

#include <stddef.h>

#include <vector>

#include "record/run_record.h"
#include "results/sql_connection.h"

class store_dialect {
public:
    virtual ~store_dialect() = default;
    // Whether ALTER TABLE adds a CHECK to a table (for the rows to come: NOT VALID).
    virtual bool adds_checks() const = 0;
    // How many runs to a batch of send_all.
    virtual size_t batch_runs() const = 0;
    // The stored runs of these ids, whole, to be compared with them.
    virtual sql_statement stored_runs_question(const std::vector<run_record> &runs) const = 0;
    // A batch of runs new to the store in a few statements, one transaction:
    // the stored runs of their cards that start after them renumbered, the
    // runs, their failures, their settle times.
    virtual std::vector<sql_statement> batch_statements(const std::vector<const run_record *> &runs) const = 0;
    // The triggers that mark in kept_pending each card (serial, "") or run
    // without a serial ("", run id) whose run or failures are inserted,
    // changed or deleted: the old row's and the new one's.
    virtual std::vector<std::string> kept_pending_triggers() const = 0;
};

// A file's database: rows of VALUES, a list of parameters.
const store_dialect &sqlite_dialect();
// A server's: each column of a batch bound as one array.
const store_dialect &postgresql_dialect();
