// What the line's monitoring reads of the store, and the stations' states it
// keeps: the same statements for every SQL database.
#pragma once

#include <stdint.h>

#include "results/sql_connection.h"
#include "results/store.h"

// From schema version 8: what each station said of itself last.
extern const char station_states_table[];

line_watch read_line_watch(sql_connection &db, int64_t recent_since_us);

// In a write transaction of its own; heard_us the writer's clock. A state
// without lanes (a check's) leaves those and the operator kept.
void keep_station_state(sql_connection &db, const station_state &state);
