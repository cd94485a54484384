// The station's model drawn on the virtual 80x25 screen (of which the
// station uses 24 rows, so that an 80x24 terminal shows all of it).
#pragma once

#include "station/lane.h"

enum { station_columns = 80, station_rows = 24 };

void draw_station(const station_model &model);
