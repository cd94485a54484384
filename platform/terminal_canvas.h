// For a program that draws the whole terminal itself, at the terminal's own
// size and with the looks of a verdict (the station), in place of the 80x25
// screen at its top left. Cells hold code page 437 values, as the screen's do.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Drawn in colour where the terminal has it (PASS green, FAIL red, ERROR
// yellow, marked in the terminal's reverse), else in reverse video; plain
// is the terminal's own.
enum class cell_look : uint8_t { plain, pass, fail, error, marked };

struct canvas {
    int columns = 0, rows = 0;
    std::vector<uint8_t> characters;  // rows * columns, row by row
    std::vector<cell_look> looks;
    int cursor_column = 1, cursor_row = 1;  // from 1

    canvas() = default;
    canvas(int columns, int rows);
    // Code page 437 text at a place (from 1), cut at width columns and at the
    // canvas' edge, so that nothing runs onto the next row.
    void put(int column, int row, const std::string &text, cell_look look = cell_look::plain,
             int width = 1 << 30);
    uint8_t character(int column, int row) const;
    cell_look look(int column, int row) const;
};

// The terminal's size now (it is opened if it is not yet).
void terminal_size(int *columns, int *rows);

// What the terminal shows from now on, sent at the next frame; the screen
// printed after the program ends too, where the terminal had an alternate
// screen.
void terminal_show_canvas(const canvas &drawn);
