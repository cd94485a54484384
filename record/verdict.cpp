/*
 * Turns each pair_state into the fixed text that reports and records use for it.
 */
#include "record/verdict.h"

const char *pair_state_id(pair_state state)
{
    switch (state) {
    case pair_state::good: return "good";
    case pair_state::stuck_low: return "stuck_low";
    case pair_state::stuck_high: return "stuck_high";
    case pair_state::open: return "open";
    case pair_state::dead_driver: return "dead_driver";
    case pair_state::dead_receiver: return "dead_receiver";
    case pair_state::shorted: return "shorted";
    case pair_state::crossed: return "crossed";
    case pair_state::erratic: return "erratic";
    case pair_state::intermittent: return "intermittent";
    case pair_state::marginal: return "marginal";
    }
    // For a value outside the enumerators. With no default above, a compiler can warn of an
    // enumerator left without a case.
    return "";
}
