// One pass of the check over the card: each direction in turn, through the
// loopback connector.
#pragma once

#include <functional>
#include <vector>

#include "check/diagnosis.h"
#include "check/patterns.h"

// Per direction: the receiving group written all 1s, then for each pattern
// the driving group written, 1 ms for the lines to settle, the receiving
// group read and the driving group read back; then, where the readings leave
// open which lines a line follows, a walking zero over each line that may be
// among them, until none is left open. At the end both groups are written 0.
// step_done is called after each of the given patterns.
pass_readings run_pass(const pattern_set &patterns, const std::function<void()> &step_done);
