// The PC's text console on a virtual 80x25 screen. cells holds the rows and
// columns counted from 1, as on the PC, at [row - 1][column - 1]. The cursor
// stands just past column 80 (column 81) after a write to the last column,
// until the next character wraps it to the next row. A row's bit in
// dirty_rows (bit row - 1) marks it written since the terminal, or the test
// harness, last took the set.
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/terminal.h"

#include <string.h>

namespace {

const uint32_t all_rows = (1u << screen_rows) - 1;

struct console_screen {
    char cells[screen_rows][screen_columns];
    int cursor_column;
    int cursor_row;
    uint32_t dirty_rows;

    // Blank from program start: the one console, as screen_reset leaves it.
    console_screen() { screen_reset(); }
} console;

void mark_dirty(int row) { console.dirty_rows |= 1u << (row - 1); }

void scroll_up()
{
    memmove(console.cells[0], console.cells[1], sizeof console.cells - sizeof console.cells[0]);
    memset(console.cells[screen_rows - 1], ' ', screen_columns);
    console.dirty_rows = all_rows;
}

void line_feed()
{
    if (console.cursor_row == screen_rows)
        scroll_up();
    else
        ++console.cursor_row;
}

void write_character(char c)
{
    switch (c) {
    case '\n':
        line_feed();
        return;
    case '\r':
        console.cursor_column = 1;
        return;
    case '\a':
        terminal_bell();
        return;
    default:
        break;
    }
    if (console.cursor_column > screen_columns) {
        console.cursor_column = 1;
        line_feed();
    }
    console.cells[console.cursor_row - 1][console.cursor_column - 1] = c;
    mark_dirty(console.cursor_row);
    ++console.cursor_column;
}

} // namespace

void screen_reset(void)
{
    memset(console.cells, ' ', sizeof console.cells);
    console.cursor_column = 1;
    console.cursor_row = 1;
    console.dirty_rows = all_rows;
}

const char *screen_row(int row) { return console.cells[row - 1]; }

// A cursor left just past column 80 stands at the right edge until the next
// character wraps it.
int screen_cursor_column(void)
{
    return console.cursor_column > screen_columns ? screen_columns : console.cursor_column;
}
int screen_cursor_row(void) { return console.cursor_row; }

uint32_t screen_take_dirty_rows(void)
{
    uint32_t rows = console.dirty_rows;
    console.dirty_rows = 0;
    return rows;
}

void clrscr(void)
{
    screen_reset();
}

void gotoxy(int column, int row)
{
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows)
        return;
    console.cursor_column = column;
    console.cursor_row = row;
}

void cputs(const char *text)
{
    while (*text)
        write_character(*text++);
}

int putch(int character)
{
    write_character(char(character));
    return character & 0xFF;
}

int cprintf_packed(const char *format, const format_arg *args, int count)
{
    char text[4 * screen_columns * screen_rows];
    int length = format_pc(text, sizeof text, format, args, count);
    cputs(text);
    return length;
}
