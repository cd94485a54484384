/*
 * Draws a word in block letters, one text row per call: a search of a fixed table finds each
 * letter's five characters, and the space added after them makes up big_letter_width.
 */
#include "station/big_letters.h"

#include <string.h>

namespace {

struct glyph {
    char letter;
    const char *rows[big_letter_rows];
};

const glyph glyphs[] = {
    {'A', {" ### ", "#   #", "#####", "#   #", "#   #"}},
    {'E', {"#####", "#    ", "#### ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#### ", "#    ", "#    "}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "#####"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#####"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#### ", "#    ", "#    "}},
    {'R', {"#### ", "#   #", "#### ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", " ### ", "    #", "#### "}},
};

// row indexes the glyph unchecked, so it must be 0 to 4.
const char *row_of(char letter, int row)
{
    for (const auto &g : glyphs)
        if (g.letter == letter)
            return g.rows[row];
    // A character that has no glyph becomes five blanks, which keeps the letters after it in their
    // columns.
    return "     ";
}

} // namespace

std::string big_letters_row(const std::string &word, int row)
{
    std::string line;
    for (char letter : word)
        line += std::string(row_of(letter, row)) + " ";
    return line;
}
