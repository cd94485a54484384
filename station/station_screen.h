// The station's model drawn on the whole terminal: the title, the line of
// messages and the prompt at the top, a lane per card, the shift's figures
// and the last warning at the foot.
#pragma once

#include "platform/terminal_canvas.h"
#include "station/lane.h"

// The least terminal it is drawn on; a larger one gives the lanes and
// their big letters more room.
enum { station_columns = 80, station_rows = 24 };

canvas draw_station(const station_model &model, int columns, int rows);

// UTF-8 text (an operator's name) as the PC's screen holds it: a character
// a cell, in code page 437, FEh where it has none.
std::string in_code_page_437(const std::string &text);
