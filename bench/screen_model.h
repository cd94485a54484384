// What an xterm would show after the bytes ncurses sends it: the few control
// sequences that ncurses uses for xterm, on an 80x25 grid of characters.
#pragma once

#include <stddef.h>

#include <string>

class screen_model {
public:
    enum { columns = 80, rows = 25 };

    screen_model();

    void feed(const char *bytes, size_t count);

    // Row 1 to 25 as 80 characters.
    std::string row(int row) const;
    bool contains(const std::string &text) const;

private:
    enum class state { ground, escape, csi, string_to_skip, charset };

    void put(char c);
    void control(char c);
    void finish_csi(char final_byte);
    void line_feed();
    void scroll(int top, int bottom, int by);
    void clear_cells(int row, int from, int to);
    int parameter(int index, int fallback) const;

    char cells_[rows][columns];
    int row_ = 0, column_ = 0;
    int saved_row_ = 0, saved_column_ = 0;
    int top_ = 0, bottom_ = rows - 1;
    char last_ = ' ';
    state state_ = state::ground;
    bool private_ = false;
    int parameters_[16];
    int parameter_count_ = 0;
    bool string_escape_ = false;
};
