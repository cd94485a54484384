// Start of tarnovelix-qc-sim: the options set up the simulated card before
// the program runs.
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/sim/sim_start.h"

#include <stdio.h>
#include <stdlib.h>

void platform_start(int argc, char **argv)
{
    char reason[512];
    sim_action action = sim_start(argc, argv, reason, sizeof reason);
    switch (action) {
    case sim_show_help:
    case sim_show_version:
        answer_help_or_version(action == sim_show_help ? help_or_version::help : help_or_version::version,
                               "tarnovelix-qc-sim", [] { fputs(sim_options_help, stdout); });
    case sim_bad_usage:
        fprintf(stderr, "tarnovelix-qc-sim: %s\n", reason);
        exit(2);
    case sim_run:
        break;
    }
}
