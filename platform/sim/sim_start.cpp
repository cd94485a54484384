// Start of tarnovelix-qc-sim: the options set up the simulated card before
// the program runs.
#include "platform/platform.h"
#include "platform/sim/sim_options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void platform_start(int argc, char **argv)
{
    static sim_config config;
    char error[sim_path_size + 200];
    switch (sim_parse_options(argc, argv, &config, error, sizeof error)) {
    case sim_show_help:
        fputs(sim_help_text, stdout);
        exit(0);
    case sim_show_version:
        puts("tarnovelix-qc-sim " TARNOVELIX_VERSION);
        exit(0);
    case sim_bad_usage:
        fprintf(stderr, "%s\n", error);
        exit(2);
    case sim_run:
        break;
    }
    sim_power_on(&config);
    if (config.trace_path[0]) {
        int failure = sim_open_trace(config.trace_path);
        if (failure) {
            fprintf(stderr, "tarnovelix-qc-sim: bad value '%s' for --trace: cannot open it to append (%s)\n",
                    shown_argument(config.trace_path).text(), strerror(failure));
            exit(2);
        }
    }
}
