// Start of tarnovelix-qc-sim: the options set up the simulated card before
// the program runs.
#include "platform/platform.h"
#include "platform/sim/sim_start.h"

#include <stdio.h>
#include <stdlib.h>

void platform_start(int argc, char **argv)
{
    char reason[512];
    switch (sim_start(argc, argv, reason, sizeof reason)) {
    case sim_show_help:
        fputs(sim_options_help, stdout);
        exit(0);
    case sim_show_version:
        puts("tarnovelix-qc-sim " TARNOVELIX_VERSION);
        exit(0);
    case sim_bad_usage:
        fprintf(stderr, "tarnovelix-qc-sim: %s\n", reason);
        exit(2);
    case sim_run:
        break;
    }
}
