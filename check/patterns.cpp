#include "check/patterns.h"

#include "check/diagnosis.h"

namespace {

const int code_bits = 5;  // 32 lines

} // namespace

pattern_set screen_patterns()
{
    pattern_set patterns;
    for (int b = 0; b < code_bits; ++b) {
        uint32_t lines_with_bit = 0;
        for (int line = 0; line < line_pairs; ++line)
            if (line >> b & 1)
                lines_with_bit |= uint32_t(1) << line;
        patterns.push_back(lines_with_bit);
        patterns.push_back(~lines_with_bit);
    }
    // Lines whose numbers are each other's complement, such as L0 and L31,
    // read 0 throughout when joined, as one held low does, unless both are
    // driven 1 at once.
    patterns.push_back(0xFFFFFFFFu);
    return patterns;
}

pattern_set walking_patterns()
{
    pattern_set patterns;
    for (uint32_t invert : {0u, 0xFFFFFFFFu})
        for (int line = 0; line < line_pairs; ++line)
            patterns.push_back((uint32_t(1) << line) ^ invert);
    patterns.push_back(0);
    patterns.push_back(0xFFFFFFFFu);
    return patterns;
}
