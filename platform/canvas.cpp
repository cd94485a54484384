/*
 * Keeps a grid of text cells in two parallel arrays, characters and looks, stored row by row and
 * addressed from column 1, row 1.
 */
#include "platform/terminal_canvas.h"

#include <algorithm>

canvas::canvas(int columns, int rows)
    : columns(std::max(columns, 0)), rows(std::max(rows, 0)),
      characters(size_t(this->columns) * size_t(this->rows), ' '),
      looks(characters.size(), cell_look::plain)
{
}

void canvas::put(int column, int row, const std::string &text, cell_look look, int width)
{
    if (row < 1 || row > rows || column < 1)
        return;
    // Clips at the right edge: with 80 columns, column 79 leaves room for 2 characters and column
    // 81 for none.
    int room = std::min(width, columns - column + 1);
    for (int i = 0; i < room && i < int(text.size()); ++i) {
        size_t at = size_t(row - 1) * size_t(columns) + size_t(column - 1 + i);
        characters[at] = static_cast<uint8_t>(text[size_t(i)]);
        looks[at] = look;
    }
}

// Nothing is checked here, unlike in put: the position must lie on the canvas.
uint8_t canvas::character(int column, int row) const
{
    return characters[size_t(row - 1) * size_t(columns) + size_t(column - 1)];
}

cell_look canvas::look(int column, int row) const
{
    return looks[size_t(row - 1) * size_t(columns) + size_t(column - 1)];
}
