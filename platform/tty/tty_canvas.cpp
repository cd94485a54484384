// A program's canvas on the whole terminal: its cells in their looks, in
// colour where the terminal has colours, else in reverse video.
#include "platform/terminal_canvas.h"

#include "platform/tty/code_page_437.h"
#include "platform/tty/tty_state.h"

#include <curses.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#include <wchar.h>

#include <string>

namespace {

enum colour_pair : short { pass_pair = 1, fail_pair, error_pair };

void prepare_colours()
{
    auto &view = tty.view;
    if (view.colours_ready)
        return;
    view.colours_ready = true;
    view.has_colours = has_colors() && start_color() == OK;
    if (!view.has_colours)
        return;
    use_default_colors();  // plain cells in the terminal's own colours
    init_pair(pass_pair, COLOR_BLACK, COLOR_GREEN);
    init_pair(fail_pair, COLOR_WHITE, COLOR_RED);
    init_pair(error_pair, COLOR_BLACK, COLOR_YELLOW);
}

// A verdict's cells stand out also without colour: in reverse video, a
// failing one bold as well.
attr_t attributes_of(cell_look look, short *pair)
{
    *pair = 0;
    bool colour = tty.view.has_colours;
    switch (look) {
    case cell_look::plain: return A_NORMAL;
    case cell_look::marked: return A_REVERSE;
    case cell_look::pass: *pair = colour ? pass_pair : 0; return colour ? A_NORMAL : A_REVERSE;
    case cell_look::fail: *pair = colour ? fail_pair : 0; return A_BOLD | (colour ? A_NORMAL : A_REVERSE);
    case cell_look::error: *pair = colour ? error_pair : 0; return A_BOLD | (colour ? A_NORMAL : A_REVERSE);
    }
    return A_NORMAL;
}

// The character of a cell as the terminal can show it in one cell: what
// the locale cannot write becomes '?'.
wchar_t shown_character(uint8_t value)
{
    if (value >= ' ' && value <= '~')
        return wchar_t(value);
    if (value < 0x80)
        return L'?';
    wchar_t character = wchar_t(code_page_437_unicode(value));
    char bytes[MB_LEN_MAX];
    mbstate_t state{};
    return wcrtomb(bytes, character, &state) == size_t(-1) || wcwidth(character) != 1 ? L'?' : character;
}

} // namespace

void terminal_size(int *columns, int *rows)
{
    tty_device_open();
    if (tty.watch.changed)
        tty_view_show();
    *columns = COLS;
    *rows = LINES;
}

void terminal_show_canvas(const canvas &drawn)
{
    tty.view.drawn = drawn;
    tty.view.canvas_given = true;
}

void tty_canvas_draw(void)
{
    prepare_colours();
    const canvas &drawn = tty.view.drawn;
    for (int row = 1; row <= drawn.rows && row <= LINES; ++row)
        for (int column = 1; column <= drawn.columns && column <= COLS; ++column) {
            short pair = 0;
            attr_t attributes = attributes_of(drawn.look(column, row), &pair);
            wchar_t text[2] = {shown_character(drawn.character(column, row)), 0};
            cchar_t cell;
            setcchar(&cell, text, attributes, pair, nullptr);
            // The bottom right cell reports an error that does not matter.
            mvadd_wch(row - 1, column - 1, &cell);
        }
    move(drawn.cursor_row <= LINES ? drawn.cursor_row - 1 : LINES - 1,
         drawn.cursor_column <= COLS ? drawn.cursor_column - 1 : COLS - 1);
    refresh();
}

void tty_canvas_print_plain(int fd)
{
    const canvas &drawn = tty.view.drawn;
    std::string text;
    size_t to_last_text = 0;
    for (int row = 1; row <= drawn.rows; ++row) {
        std::string line;
        for (int column = 1; column <= drawn.columns; ++column) {
            wchar_t character = shown_character(drawn.character(column, row));
            char bytes[MB_LEN_MAX];
            mbstate_t state{};
            size_t length = wcrtomb(bytes, character, &state);
            line.append(bytes, length == size_t(-1) ? 0 : length);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        if (!line.empty())
            to_last_text = text.size();
        text += "\r\n";
    }
    ssize_t ignored = write(fd, text.data(), to_last_text > 0 ? to_last_text + 2 : 0);
    (void)ignored;
}
