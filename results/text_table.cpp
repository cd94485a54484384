#include "results/text_table.h"

#include <wchar.h>

#include "platform/printable_text.h"

#include <algorithm>

namespace {

struct shown_cell {
    std::string text;
    size_t width = 0;  // in the terminal's columns
};

// The cell as it is shown, and its width: the text as printable_text shows
// it (no control character, valid UTF-8); each character the locale reads
// takes the columns wcwidth gives it, and a byte that is no character of the
// locale is kept, in one column.
shown_cell shown(const std::string &text)
{
    std::string cell = printable_text(text);
    shown_cell out;
    mbstate_t state{};
    for (size_t i = 0; i < cell.size();) {
        wchar_t character;
        size_t length = mbrtowc(&character, cell.data() + i, cell.size() - i, &state);
        if (length == 0 || length > cell.size() - i) {
            state = mbstate_t{};
            out.text += (unsigned char)cell[i] < 0x20 ? '?' : cell[i];
            out.width += 1;
            i += 1;
            continue;
        }
        int width = wcwidth(character);
        if (width < 0) {
            out.text += '?';
            width = 1;
        } else {
            out.text.append(cell, i, length);
        }
        out.width += size_t(width);
        i += length;
    }
    return out;
}

} // namespace

std::string aligned_table(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right)
{
    std::vector<std::vector<shown_cell>> cells;
    std::vector<size_t> widths(right.size(), 0);
    for (const auto &row : rows) {
        cells.emplace_back();
        for (size_t column = 0; column < row.size(); ++column) {
            cells.back().push_back(shown(row[column]));
            widths[column] = std::max(widths[column], cells.back().back().width);
        }
    }
    std::string text;
    for (const auto &row : cells) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            const shown_cell &cell = row[column];
            std::string padding(widths[column] - cell.width, ' ');
            if (column > 0)
                line += "  ";
            line += right[column] ? padding + cell.text : cell.text + padding;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}
