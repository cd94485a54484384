// The simulated PC started from the simulator's command line, the same way
// in tarnovelix-qc-sim, tarnovelix-check-sim and the scenario harness.
#pragma once

#include "platform/sim/sim_options.h"

// Parses the options and powers the simulated PC on as they say, with the
// trace open. Returns sim_run; sim_show_help or sim_show_version with nothing
// started; or sim_bad_usage with one line in reason, without the program's
// name, which the caller puts before it.
sim_action sim_start(int argc, char **argv, char *reason, int reason_size);
