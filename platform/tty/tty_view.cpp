// The virtual screen on the terminal: drawn at its top left, cut at the
// terminal's edges, or a notice while the terminal is too small; when it is
// sent (the frame rule); the bell.
#include "platform/terminal.h"
#include "platform/terminal_wait.h"

#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/tty/frame_rule.h"
#include "platform/tty/tty_state.h"

#include <curses.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const uint32_t all_rows = (1u << screen_rows) - 1;

bool too_small() { return COLS < tty.view.least_columns || LINES < tty.view.least_rows; }

// Left out where it does not fit on the first row.
void show_notice()
{
    char notice[64];
    int length = snprintf(notice, sizeof notice, "Terminal too small: %dx%d needed, now %dx%d",
                          tty.view.least_columns, tty.view.least_rows, COLS, LINES);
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

// Takes the terminal's new size, and after a stop its modes and screen
// again (the shell or the program's own stop gave them back); afterwards
// nothing on it can be trusted.
void follow_resize(int fd)
{
    if (tty.watch.continued)
        tty_device_resume();
    tty_input_watch_clear();
    winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
}

} // namespace

void tty_view_draw(bool everything)
{
    auto &view = tty.view;
    uint32_t rows = screen_take_dirty_rows();
    if (too_small()) {
        if (everything || !view.notice_shown)
            show_notice();
        view.notice_shown = true;
        return;
    }
    if (everything || view.notice_shown) {
        erase();
        rows = all_rows;
        view.notice_shown = false;
    }
    if (view.canvas_given) {
        tty_canvas_draw();
        return;
    }
    int cursor_row = screen_cursor_row(), cursor_column = screen_cursor_column();
    if (rows == 0 && cursor_row == view.cursor_row && cursor_column == view.cursor_column)
        return;
    for (int row = 1; row <= screen_rows && row <= LINES; ++row)
        if (rows & (1u << (row - 1)))
            draw_row(row);
    view.cursor_row = cursor_row;
    view.cursor_column = cursor_column;
    move(cursor_row <= LINES ? cursor_row - 1 : LINES - 1,
         cursor_column <= COLS ? cursor_column - 1 : COLS - 1);
    refresh();
}

void tty_view_show(void)
{
    int fd = tty_device_open();
    bool everything = !tty.view.drawn_once;
    if (tty.watch.changed) {
        follow_resize(fd);
        everything = true;
    }
    tty_view_draw(everything);
    tty.view.drawn_once = true;
    tty.view.last_frame_micros = clock_micros();
}

void tty_view_print_plain(int fd)
{
    if (tty.view.canvas_given) {
        tty_canvas_print_plain(fd);
        return;
    }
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

// A terminal not yet open is shown at once: opening it is what the first
// frame is for.
void terminal_before_wait(uint64_t wake_micros)
{
    if (!tty_device_is_open() || frame_rule_shows(tty.view.last_frame_micros, wake_micros))
        tty_view_show();
}

void terminal_bell(void)
{
    tty_device_open();
    beep(); // sent at once: ncurses flushes after the bell
}

void terminal_set_least_size(int columns, int rows)
{
    tty.view.least_columns = columns;
    tty.view.least_rows = rows;
}
