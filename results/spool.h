// Records that could not reach their store yet, kept on the station in an
// SQLite file beside the default store until they are sent: the check's
// outbox, written before its verdict is shown. Each run waits for its store
// by that store's destination (store_destination), so that a URL spelled
// another way still finds it. A run that cannot be read, or that its store
// refuses, is set aside with the reason, out of the way of the runs behind it.
// A spool file that SQLite finds damaged (its check at each opening, or an
// error while reading) is set aside whole beside it, never removed, once its
// readable runs are in a new spool that takes its place; one line on
// standard error says how many and where the file went. A disk too full
// for the new spool leaves the damaged one in place.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "record/run_record.h"
#include "record/station_state.h"
#include "results/sql_connection.h"
#include "results/store.h"

// Keeps the run for the store at destination, on the disk when it returns.
// Waits a minute for another writer of the spool; throws store_error when
// the spool itself cannot be written.
void spool_run(const run_record &run, const std::string &destination);

struct sync_outcome {
    long sent = 0;           // stored now
    long already_there = 0;  // the store had them (sent before, answer lost)
    long set_aside = 0;      // unreadable or refused by the store: moved aside
    long waiting = 0;        // still in the spool for this destination
};

// Sends the runs spooled for destination to store, oldest first, each in its
// own transaction, and drops each from the spool once the store has it;
// destination may be spelled any way that names the same store.
// Throws store_error when the store or the spool fails part way (or
// give_up_at passes): what was sent stays sent.
sync_outcome sync_spool(results_store &store, const std::string &destination,
                        give_up_time give_up_at = never_give_up);

// The run run_id dropped from the spool once its store holds it, then the
// others spooled for destination sent as sync_spool sends them, on one
// opening of the spool. Throws as sync_spool does; a run left in the spool is
// sent again later, and the store knows it by its id.
sync_outcome unspool_and_sync(const std::string &run_id, results_store &store, const std::string &destination,
                              give_up_time give_up_at);

// Spooled runs for destination; 0 when there is no spool.
long spooled_runs(const std::string &destination);

struct spool_wait {
    long runs = 0;
    int64_t oldest_started_us = 0;  // of the first spooled of them; 0: none, or not readable
};
// What waits in the spool for destination, as a station tells its store.
spool_wait spool_waiting(const std::string &destination);

// A station's state that its store did not take, kept for destination in
// place of the one kept before (each station's latest), until
// send_spooled_states sends it. Throws store_error when the spool cannot be
// written.
void spool_state(const station_state &state, const std::string &destination, give_up_time give_up_at);
// The states kept for destination sent to store, each dropped once it has
// it; the store keeps the latest a station said. Throws store_error.
void send_spooled_states(results_store &store, const std::string &destination, give_up_time give_up_at);

struct spooled_destination {
    std::string destination;
    long waiting;
};

struct set_aside_run {
    std::string run_id, destination, reason;
    int64_t set_aside_us;  // when, as wall_clock_us()
};

struct spool_contents {
    std::vector<spooled_destination> waiting;  // by destination
    std::vector<set_aside_run> set_aside;      // oldest first
};

// What the spool holds; empty when there is none.
spool_contents spool_listing();
