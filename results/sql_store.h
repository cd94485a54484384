// The store on an SQL database: its schema, its writer and its questions
// over one connection, each written once for every back end but for its
// dialect.
#pragma once

#include <memory>
#include <string>

#include "results/sql_connection.h"
#include "results/store.h"
#include "results/store_dialect.h"

// Makes the schema on first use and refuses a newer one; name is the store
// as messages call it. read_only: nothing is made or brought up to date,
// and a database without the schema has no runs. as_found: nothing is made
// or brought up to date, and a store not of this program's schema is a
// store_error. tallies_every_card: the cards marked for the kept figures
// tallied on opening (kept_tallies.h).
std::unique_ptr<results_store> make_sql_store(std::unique_ptr<sql_connection> connection,
                                              const store_dialect &dialect, const std::string &name,
                                              bool read_only = false, bool as_found = false,
                                              bool tallies_every_card = false);
