// The kinds of verdict the check gives a line pair in one direction.
#pragma once

enum class pair_state {
    good,
    stuck_low,
    stuck_high,
    open,
    dead_driver,
    dead_receiver,
    shorted,
    crossed,
    erratic,       // readings that fit no wiring of the lines
    intermittent,  // not the same in every pass
    marginal,      // good, but its lines settle late (only where the check is told to fail such a pair)
};

// "stuck_low", "dead_driver", ...: the verdict's id in reports and records
const char *pair_state_id(pair_state state);
