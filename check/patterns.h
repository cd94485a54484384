// The patterns a pass drives, the same in each direction.
#pragma once

#include <stdint.h>

#include <vector>

typedef std::vector<uint32_t> pattern_set;

// The check's screen: each line's number as a counting code, true and
// complement, so that every line takes both levels and no two lines read
// alike; then all lines 1.
pattern_set screen_patterns();
// Walking one, then walking zero, then all lines 0 and all 1: all that can be
// read of the card, one line at a time.
pattern_set walking_patterns();
