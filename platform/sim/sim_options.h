// The command line of tarnovelix-qc-sim.
#pragma once

#include "platform/sim/sim.h"

enum sim_action { sim_run, sim_show_help, sim_show_version, sim_bad_usage };

// Reads the options into config (which starts from the defaults). On
// sim_bad_usage, error holds one line naming the option and what is accepted.
sim_action sim_parse_options(int argc, char **argv, sim_config *config, char *error, int error_size);

// One line per option.
extern const char sim_help_text[];
