// The line's figures kept in the store. A run recorded marks its card in
// kept_pending, in the run's transaction (a trigger does); right after,
// under the writer's lock, the card is tallied again and the difference
// its runs make is added to the kept rows, and the mark goes. While any
// card is marked, readers work the figures out of the runs instead: what
// is read is never a tally that misses a run.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "results/sql_connection.h"
#include "results/store.h"

// The tables, for a store made new or brought up to schema version 12;
// then the dialect's triggers, which mark every card whose runs or
// failures change, by whatever program, in kept_pending.
extern const char *const kept_tally_tables[6];
extern const char kept_pending_table[];
// Every card of a store brought up to date marked, to be tallied.
extern const char kept_pending_of_every_card[];

// Tallies the marked cards into the kept rows, cards_per_settle to a
// transaction, for at most rounds transactions.
const size_t cards_per_settle = 500;
void settle_kept_tallies(sql_connection &db, const std::string &name, size_t rounds = SIZE_MAX);
// Up to cards_per_settle of them, in the caller's write transaction, under
// a savepoint: one that fails is undone and left marked, the caller's work
// kept.
void settle_kept_tallies_within(sql_connection &db, const std::string &name);

// As results_store::kept has it, read in one statement.
std::optional<kept_tallies> read_kept_tallies(sql_connection &db, size_t failing_cards);
