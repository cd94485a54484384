// The check's words for the common verdicts, as the tests expect them.
#pragma once

#include <stdio.h>

#include <string>

namespace expected {

// Pads only the pair's number to two digits, so 5 gives "pair 05 (L5-U26)".
inline std::string pair_label(int k)
{
    char label[32];
    snprintf(label, sizeof label, "pair %02d (L%d-U%d)", k, k, 31 - k);
    return label;
}

// Takes the pair's number and derives the upper line from it: 5 names L5 and U26.
inline std::string stuck_low(int k)
{
    return "stuck low: L" + std::to_string(k) + " or U" + std::to_string(31 - k) +
           ", cannot be told apart from the card";
}

inline std::string stuck_high(int k)
{
    return "stuck high: L" + std::to_string(k) + " or U" + std::to_string(31 - k) +
           ", cannot be told apart from the card";
}

inline std::string open(int k)
{
    return "open: L" + std::to_string(k) + " and U" + std::to_string(31 - k) +
           " are not joined, on which side cannot be told apart from the card";
}

// "L5" or "U26"
inline std::string line_name(int line) { return (line < 32 ? "L" : "U") + std::to_string(line % 32); }

// Takes a line's number, not a pair's: 0 to 31 are the lower lines and 32 to 63 the upper, so 58
// is U26. Pair k's upper line is 63 - k.
inline std::string dead_driver(int line) { return "dead driver: " + line_name(line) + " cannot pull its line low"; }

inline std::string dead_receiver(int line, int reads)
{
    return "dead receiver: " + line_name(line) + " reads " + std::to_string(reads) + " whatever its line does";
}

// The argument is the other pair of the short, not the one whose verdict this is.
inline std::string shorted_with_pair(int m)
{
    return "shorted with " + pair_label(m) + ", where they touch cannot be told apart from the card";
}

// The last line of the report.
inline std::string verdict_line(int good_pairs, long passes)
{
    // Anything short of 32 good pairs is a FAIL: 31 and 2 give "FAIL card at D000: 31 of 32 line
    // pairs good, 2 passes". The address is fixed and the newline belongs to the expected text.
    return std::string(good_pairs == 32 ? "PASS" : "FAIL") + " card at D000: " + std::to_string(good_pairs) +
           " of 32 line pairs good, " + std::to_string(passes) + (passes == 1 ? " pass\n" : " passes\n");
}

} // namespace expected
