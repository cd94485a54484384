/*
 * Replays terminal output onto a fixed grid of characters. feed runs a state machine one byte at a
 * time and keeps its state between calls, so a sequence may be split across chunks. Plain bytes go
 * to put, control bytes to control, and a completed CSI sequence to finish_csi, which moves the
 * cursor or edits cells. Cursor and margins count from 0, while row() and the sequences'
 * parameters count from 1. A column of 80 is legal and means that the next character wraps first.
 */
#include "bench/screen_model.h"

#include <string.h>

screen_model::screen_model() { memset(cells_, ' ', sizeof cells_); }

std::string screen_model::row(int row) const { return std::string(cells_[row - 1], columns); }

bool screen_model::contains(const std::string &text) const
{
    // Rows are searched one by one, so text that wraps from one row to the next is not found.
    for (int r = 1; r <= rows; ++r)
        if (row(r).find(text) != std::string::npos)
            return true;
    return false;
}

int screen_model::parameter(int index, int fallback) const
{
    // A missing parameter and an explicit 0 both take the fallback, so ESC[A and ESC[0A each move
    // up one row.
    return index < parameter_count_ && parameters_[index] > 0 ? parameters_[index] : fallback;
}

void screen_model::clear_cells(int row, int from, int to)
{
    // Clipped at the right edge, so callers may pass column_ + n: from 78 with n = 5, cells 78 and
    // 79 are cleared.
    for (int c = from; c < to && c < columns; ++c)
        cells_[row][c] = ' ';
}

void screen_model::scroll(int top, int bottom, int by)
{
    // by > 0: rows move up (lines deleted at top); by < 0: rows move down.
    for (int step = 0; step < (by > 0 ? by : -by); ++step) {
        if (by > 0) {
            // Both margins are inclusive and the ranges overlap, hence memmove: for rows 0 to 24,
            // 24 rows move and the last is blanked.
            memmove(cells_[top], cells_[top + 1], size_t(bottom - top) * columns);
            memset(cells_[bottom], ' ', columns);
        } else {
            memmove(cells_[top + 1], cells_[top], size_t(bottom - top) * columns);
            memset(cells_[top], ' ', columns);
        }
    }
}

void screen_model::line_feed()
{
    // Only the bottom margin scrolls. Below the region the cursor moves down and stops at the last
    // row.
    if (row_ == bottom_)
        scroll(top_, bottom_, 1);
    else if (row_ < rows - 1)
        ++row_;
}

void screen_model::put(char c)
{
    // The wrap waits for the next character: filling the 80th cell leaves the cursor at 80, and a
    // carriage return then stays on the same row. Wrapping at once would scroll the screen when
    // its last cell is drawn.
    if (column_ >= columns) {
        column_ = 0;
        line_feed();
    }
    cells_[row_][column_++] = c;
    last_ = c;
}

void screen_model::control(char c)
{
    switch (c) {
    case '\r': column_ = 0; break;
    case '\n': case '\v': case '\f': line_feed(); break;
    case '\b': if (column_ > 0) --column_; break;
    // On to the next multiple of 8, so 3 goes to 8 and 8 to 16; from 72 on it stops at 79.
    case '\t': column_ = column_ >= columns - 8 ? columns - 1 : (column_ / 8 + 1) * 8; break;
    default: break; // BEL, SI, SO: nothing on screen
    }
}

void screen_model::finish_csi(char final_byte)
{
    if (private_) // modes (?25l, ?1049h ...): nothing to draw
        return;
    int n = parameter(0, 1);
    switch (final_byte) {
    case 'H': case 'f':
        row_ = parameter(0, 1) - 1;
        column_ = parameter(1, 1) - 1;
        break;
    case 'A': row_ -= n; break;
    case 'B': row_ += n; break;
    case 'C': column_ += n; break;
    case 'D': column_ -= n; break;
    case 'G': column_ = n - 1; break;
    case 'd': row_ = n - 1; break;
    case 'X': clear_cells(row_, column_, column_ + n); break;
    // Through put, so that repeated characters wrap as typed ones do.
    case 'b': for (int i = 0; i < n; ++i) put(last_); break;
    case 'K': {
        int mode = parameter(0, 0);
        // Mode 0 clears from the cursor to the end, 1 from the start through the cursor's own
        // cell, 2 the whole row.
        clear_cells(row_, mode == 0 ? column_ : 0, mode == 1 ? column_ + 1 : columns);
        break;
    }
    case 'J': {
        int mode = parameter(0, 0);
        if (mode == 0) {
            clear_cells(row_, column_, columns);
            for (int r = row_ + 1; r < rows; ++r) clear_cells(r, 0, columns);
        } else if (mode == 1) {
            for (int r = 0; r < row_; ++r) clear_cells(r, 0, columns);
            clear_cells(row_, 0, column_ + 1);
        } else {
            memset(cells_, ' ', sizeof cells_);
        }
        break;
    }
    case '@':
        // At column 10 with n = 3, 67 cells move from 10 to 13, then 10 to 12 are blanked.
        memmove(&cells_[row_][column_ + n], &cells_[row_][column_], size_t(columns - column_ - n > 0 ? columns - column_ - n : 0));
        clear_cells(row_, column_, column_ + n);
        break;
    case 'P':
        memmove(&cells_[row_][column_], &cells_[row_][column_ + n], size_t(columns - column_ - n > 0 ? columns - column_ - n : 0));
        clear_cells(row_, columns - n, columns);
        break;
    // The cursor's row serves as the top of the region, so rows above it stay put.
    case 'L': scroll(row_, bottom_, -n); break;
    case 'M': scroll(row_, bottom_, n); break;
    case 'r':
        top_ = parameter(0, 1) - 1;
        bottom_ = parameter(1, rows) - 1;
        row_ = column_ = 0;
        break;
    default: break; // SGR and window reports: nothing to draw
    }
    // Relative moves can leave the grid, so the cursor is brought back here; column 80 is kept for
    // a pending wrap.
    row_ = row_ < 0 ? 0 : row_ >= rows ? rows - 1 : row_;
    column_ = column_ < 0 ? 0 : column_ > columns ? columns : column_;
}

void screen_model::feed(const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        switch (state_) {
        case state::ground:
            // The cast keeps bytes from 0x80 up out of the control range where char is signed;
            // each of them takes a cell.
            if (c == 0x1B) state_ = state::escape;
            else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) control(c);
            else put(c);
            break;
        case state::escape:
            // Set first, so that an escape not handled below is dropped after its one byte.
            state_ = state::ground;
            if (c == '[') {
                state_ = state::csi;
                private_ = false;
                parameter_count_ = 0;
                parameters_[0] = 0;
            } else if (c == ']' || c == 'P') {
                state_ = state::string_to_skip;
                string_escape_ = false;
            } else if (c == '(' || c == ')') {
                state_ = state::charset;
            } else if (c == 'M') {
                if (row_ == top_) scroll(top_, bottom_, -1);
                else if (row_ > 0) --row_;
            } else if (c == 'D') {
                line_feed();
            } else if (c == 'E') {
                column_ = 0;
                line_feed();
            } else if (c == '7') {
                saved_row_ = row_;
                saved_column_ = column_;
            } else if (c == '8') {
                row_ = saved_row_;
                column_ = saved_column_;
            }
            break;
        case state::csi:
            if (c >= '0' && c <= '9') {
                if (parameter_count_ == 0) parameter_count_ = 1;
                int &p = parameters_[parameter_count_ - 1];
                p = p * 10 + (c - '0');
            } else if (c == ';') {
                // A leading separator stands for an empty first parameter: ESC[;5H gives 0 and 5,
                // which is row 1, column 5.
                if (parameter_count_ == 0) parameter_count_ = 1;
                if (parameter_count_ < 16) parameters_[parameter_count_++] = 0;
            } else if (c == '?' || c == '>' || c == '=') {
                private_ = true;
            } else if (c >= 0x40 && c <= 0x7E) {
                finish_csi(c);
                state_ = state::ground;
            }
            break;
        case state::string_to_skip:
            // Ends at BEL or at ESC followed by a backslash; the flag remembers the ESC, even
            // across calls.
            if (c == 0x07 || (string_escape_ && c == '\\')) state_ = state::ground;
            string_escape_ = c == 0x1B;
            break;
        case state::charset:
            // Swallows the byte that names the character set, which would otherwise be drawn.
            state_ = state::ground;
            break;
        }
    }
}
