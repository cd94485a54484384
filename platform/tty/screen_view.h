// The virtual screen as the current curses screen shows it: at the top left,
// cut at the terminal's edges, or a notice while the terminal is too small.
#pragma once

enum { view_least_columns = 75, view_least_rows = 20 };

// Draws the rows written since the last draw (every row when everything is
// set), places the cursor and sends what changed to the terminal.
void screen_view_draw(bool everything);

// Writes the virtual screen to fd as plain lines without trailing blanks, up
// to its last row that is not blank.
void screen_view_print_plain(int fd);
