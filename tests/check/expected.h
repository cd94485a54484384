// The check's words for the common verdicts, as the tests expect them.
#pragma once

#include <stdio.h>

#include <string>

namespace expected {

inline std::string pair_label(int k)
{
    char label[32];
    snprintf(label, sizeof label, "pair %02d (L%d-U%d)", k, k, 31 - k);
    return label;
}

inline std::string stuck_low(int k)
{
    return "stuck low: L" + std::to_string(k) + " or U" + std::to_string(31 - k) +
           ", cannot be told apart from the card";
}

inline std::string open_or_stuck_high(int k)
{
    std::string upper = "U" + std::to_string(31 - k);
    return "open or stuck high: " + upper + " always reads high; L" + std::to_string(k) + " or " + upper +
           " stuck high, or open between them, cannot be told apart from the card";
}

inline std::string shorted_with_pair(int m)
{
    return "shorted with " + pair_label(m) + ", where they touch cannot be told apart from the card";
}

// The last line of the report.
inline std::string verdict_line(int good_pairs, long passes)
{
    return std::string(good_pairs == 32 ? "PASS" : "FAIL") + " card at D000: " + std::to_string(good_pairs) +
           " of 32 line pairs good, " + std::to_string(passes) + (passes == 1 ? " pass\n" : " passes\n");
}

} // namespace expected
