// The virtual 80x25 text screen: the one truth of what is on screen. The
// console writes it; the terminal and the test harness read it.
#pragma once

#include <stdint.h>

enum { screen_columns = 80, screen_rows = 25 };

// Row 1 to 25 as exactly 80 characters (not NUL-terminated).
const char *screen_row(int row);
int screen_cursor_column(void); // 1 to 80
int screen_cursor_row(void);    // 1 to 25

// Bit row-1 is set for each row written since the last call; clears the set.
uint32_t screen_take_dirty_rows(void);

// Back to the state at program start: blank, cursor at 1,1, all rows dirty.
void screen_reset(void);
