#include "platform/tty/screen_view.h"

#include "platform/screen.h"

#include <curses.h>
#include <stdio.h>
#include <unistd.h>

namespace {

const uint32_t all_rows = (1u << screen_rows) - 1;

bool notice_shown;
int last_cursor_row, last_cursor_column;

bool too_small() { return COLS < view_least_columns || LINES < view_least_rows; }

// Left out where it does not fit on the first row.
void show_notice()
{
    char notice[64];
    int length = snprintf(notice, sizeof notice, "Terminal too small: %dx%d needed, now %dx%d",
                          view_least_columns, view_least_rows, COLS, LINES);
    erase();
    if (length < COLS)
        mvaddstr(0, 0, notice);
    refresh();
}

// Only what a terminal shows as one cell each; the rest would move the
// terminal's cursor or take two cells.
char shown_as(char c) { return c >= ' ' && c <= '~' ? c : '?'; }

// The first width cells of the row as the terminal shows them.
void shown_row(int row, int width, char *shown)
{
    const char *cells = screen_row(row);
    for (int column = 0; column < width; ++column)
        shown[column] = shown_as(cells[column]);
}

void draw_row(int row)
{
    char shown[screen_columns];
    int width = COLS < screen_columns ? COLS : screen_columns;
    shown_row(row, width, shown);
    // Writing the bottom right cell reports an error that does not matter.
    mvaddnstr(row - 1, 0, shown, width);
}

int length_without_trailing_blanks(const char *cells, int width)
{
    while (width > 0 && cells[width - 1] == ' ')
        --width;
    return width;
}

} // namespace

void screen_view_draw(bool everything)
{
    uint32_t rows = screen_take_dirty_rows();
    if (too_small()) {
        if (everything || !notice_shown)
            show_notice();
        notice_shown = true;
        return;
    }
    if (everything || notice_shown) {
        erase();
        rows = all_rows;
        notice_shown = false;
    }
    int cursor_row = screen_cursor_row(), cursor_column = screen_cursor_column();
    if (rows == 0 && cursor_row == last_cursor_row && cursor_column == last_cursor_column)
        return;
    for (int row = 1; row <= screen_rows && row <= LINES; ++row)
        if (rows & (1u << (row - 1)))
            draw_row(row);
    last_cursor_row = cursor_row;
    last_cursor_column = cursor_column;
    move(cursor_row <= LINES ? cursor_row - 1 : LINES - 1,
         cursor_column <= COLS ? cursor_column - 1 : COLS - 1);
    refresh();
}

void screen_view_print_plain(int fd)
{
    char text[screen_rows * (screen_columns + 2)];
    size_t length = 0, length_to_last_text = 0;
    for (int row = 1; row <= screen_rows; ++row) {
        shown_row(row, screen_columns, text + length);
        int width = length_without_trailing_blanks(text + length, screen_columns);
        length += width;
        if (width > 0)
            length_to_last_text = length;
        text[length++] = '\r';
        text[length++] = '\n';
    }
    ssize_t ignored = write(fd, text, length_to_last_text > 0 ? length_to_last_text + 2 : 0);
    (void)ignored;
}
