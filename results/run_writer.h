// Writing runs: one run's insert, and batches sent while the next is read.
#pragma once

#include <stddef.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "results/pipelined_writer.h"
#include "results/sql_connection.h"
#include "results/store_dialect.h"

class run_writer {
public:
    run_writer(sql_connection &db, const store_dialect &dialect);

    // As results_store has them.
    bool record(const run_record &run);
    // The same, with a statement of its own in the run's transaction.
    bool record(const run_record &run, const sql_statement &also);
    // Either, with then's work done once it is stored, as
    // sql_connection::insert_new_then does it.
    bool record(const run_record &run, const sql_statement *also,
                const std::function<void(bool in_transaction)> &then);
    // The batch sent last is stored while the next is read; the one read
    // before it is asked about just before it is sent, so that the answer
    // comes back while the server stores it and the statements of the next
    // batch are made meanwhile.
    long send_all(std::vector<run_record> runs) { return send_next(&runs); }

    long finish_sending()
    {
        long already_there = send_next(nullptr);
        return already_there + send_next(nullptr);
    }

    size_t batch_runs() const { return dialect_.batch_runs(); }

private:
    // A batch, its runs kept, and those of them not stored yet in statements.
    struct pending_batch {
        std::vector<run_record> runs;
        std::vector<sql_statement> statements;
        long already_there = 0;
    };

    pending_batch batch_of(std::vector<run_record> runs, std::map<std::string, std::pair<run_record, bool>> held,
                           long unsent_after);
    long each_on_its_own(const std::vector<run_record> &runs);
    long send_next(std::vector<run_record> *next);
    long collected(const pending_batch &batch);

    sql_connection &db_;
    const store_dialect &dialect_;
    pipelined_writer *pipeline_;
    std::unique_ptr<statements_on_answer> on_answer_;  // for a connection that is no pipeline
    std::optional<std::vector<run_record>> asked_;  // read, the question of which of them are stored sent
    std::optional<pending_batch> sent_;              // its statements sent, their outcome not read
};
