// Records that could not reach their store, kept on the station in an SQLite
// file beside the default store until they are sent.
#pragma once

#include <string>

#include "record/run_record.h"
#include "results/store.h"

// Keeps the run for the store that destination names (a URL without its
// password). Throws store_error when the spool itself cannot be written.
void spool_run(const run_record &run, const std::string &destination);

struct sync_outcome {
    long sent = 0;           // stored now
    long already_there = 0;  // the store had them (sent before, answer lost)
    long waiting = 0;        // still in the spool for this store
};

// Sends the spooled runs of destination to store, each in its own
// transaction, and drops each from the spool once the store has it. Throws
// store_error when the store fails part way: what was sent stays sent.
sync_outcome sync_spool(results_store &store, const std::string &destination);

// Spooled runs for destination; 0 when there is no spool.
long spooled_runs(const std::string &destination);
