/*
 * Builds the labels of line pairs and directions from a pair number. The longer names are put
 * together from the short ones, so the mirrored numbering of the upper lines is kept in upper_line
 * alone.
 */
#include "record/line_names.h"

#include <stdio.h>

namespace {

int upper_line(int pair) { return line_pairs - 1 - pair; }

} // namespace

const char *direction_id(direction way)
{
    return way == direction::lower_to_upper ? "lower_to_upper" : "upper_to_lower";
}

std::string direction_name(int pair, direction way)
{
    if (way == direction::lower_to_upper)
        return lower_line_name(pair) + " to " + upper_line_name(pair);
    return upper_line_name(pair) + " to " + lower_line_name(pair);
}

std::string pair_name(int pair)
{
    return "pair " + pair_digits(pair) + " (" + lower_line_name(pair) + "-" + upper_line_name(pair) + ")";
}

std::string pair_digits(int pair)
{
    char label[16];
    // Pads to two digits, so pair 5 gives "05".
    snprintf(label, sizeof label, "%02d", pair);
    return label;
}

std::string lower_line_name(int pair) { return "L" + std::to_string(pair); }
std::string upper_line_name(int pair) { return "U" + std::to_string(upper_line(pair)); }
