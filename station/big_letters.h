// The verdict in letters five rows high, to be read from across the bench.
#pragma once

#include <string>

enum { big_letter_rows = 5, big_letter_width = 6 };  // a letter and the space after it

// Row 0 to 4 of the word in big letters (PASS, FAIL, ERROR: the letters
// A E F I L O P R S), each letter big_letter_width columns wide.
std::string big_letters_row(const std::string &word, int row);
