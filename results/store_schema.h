// The store's tables and indexes: made on first use, brought up to date from
// an older schema, a newer one refused.
#pragma once

#include <string>

#include "results/sql_connection.h"
#include "results/store_dialect.h"

// A store ready for this program's statements; name is the store as messages
// call it. read_only: nothing is made or brought up to date, and a schema
// other than this program's is a store_error.
void open_schema(sql_connection &db, const store_dialect &dialect, const std::string &name, bool read_only);
