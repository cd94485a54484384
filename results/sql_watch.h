// What the line's monitoring reads of the store, and the stations' states it
// keeps: the same statements for every SQL database.
#pragma once

#include <stdint.h>

#include "results/sql_connection.h"
#include "results/store.h"

// From schema version 8: what each station said of itself last.
extern const char station_states_table[];

line_watch read_line_watch(sql_connection &db, int64_t recent_since_us);

// The statement that keeps the state, heard_us the writer's clock: a state
// without lanes (a check's) leaves those, the operator and the spool kept.
sql_statement station_state_statement(const station_state &state);
// That statement in a write transaction of its own.
void keep_station_state(sql_connection &db, const station_state &state);
