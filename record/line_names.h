// The card's 32 line pairs and the two directions a signal takes through the
// loopback connector, and how the check and the records name them.
//
// Line pair k is lower line Lk and upper line U(31-k), joined by the loopback
// connector. In the direction from the lower group, Lk drives and U(31-k)
// receives; in the other, U(31-k) drives and Lk receives.
#pragma once

#include <stddef.h>

#include <string>

enum { line_pairs = 32 };

enum class direction { lower_to_upper, upper_to_lower };
enum { direction_count = 2 };
const direction both_directions[direction_count] = {direction::lower_to_upper, direction::upper_to_lower};

// 0 for lower_to_upper, 1 for upper_to_lower: where a direction's entry
// stands in the arrays that hold one for each.
inline size_t direction_index(direction way) { return way == direction::lower_to_upper ? 0 : 1; }

// "lower_to_upper", "upper_to_lower"
const char *direction_id(direction way);
// The pair's lines as the signal goes: "L5 to U26", "U26 to L5"
std::string direction_name(int pair, direction way);

// "pair 05 (L5-U26)"
std::string pair_name(int pair);
// "05", as charts and short lists label a pair
std::string pair_digits(int pair);
// "L5", "U26"
std::string lower_line_name(int pair);
std::string upper_line_name(int pair);
