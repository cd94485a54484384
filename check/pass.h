// One pass of the check over the card: each direction in turn, through the
// loopback connector.
#pragma once

#include <functional>
#include <vector>

#include "check/diagnosis.h"
#include "check/patterns.h"

// How the check waits for the lines after writing a pattern: it reads both
// groups until every line shows what the pattern asks and a second reading
// confirms it, or until a line that showed it no longer does (that reading
// is the step's), and no longer than the settle budget; or, to compare, it
// waits the whole budget and reads once.
enum class settle_wait { until_settled, whole_budget };

// Per direction: the receiving group written all 1s, then for each pattern
// the driving group written, the lines waited for as `wait` says, the
// receiving group read and the driving group read back; then, where the
// readings leave open which lines a line follows, a walking zero over each
// line that may be among them, until none is left open. At the end both
// groups are written 0. step_done is called after each of the given
// patterns. The readings hold how long each pair's lines took to settle.
pass_readings run_pass(const pattern_set &patterns, const std::function<void()> &step_done,
                       settle_wait wait = settle_wait::until_settled);
