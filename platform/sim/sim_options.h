// The simulator's command line, as tarnovelix-qc-sim and tarnovelix-check-sim
// take it: the options read into a sim_config and the help text.
#pragma once

#include "platform/command_line.h"
#include "platform/sim/sim_card.h"

enum sim_action { sim_run, sim_show_help, sim_show_version, sim_bad_usage };

// Reads the options into config (which starts from the defaults). On
// sim_bad_usage, error holds one line naming the option and what is accepted,
// without the program's name.
sim_action sim_options_parse(int argc, char **argv, sim_config *config, char *error, int error_size);

// One line per option.
extern const char sim_options_help[];
