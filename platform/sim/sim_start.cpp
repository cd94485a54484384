// The simulated PC started from the simulator's command line: the options
// parsed into one configuration, the card powered on from it, the trace open.
#include "platform/sim/sim_start.h"

#include "platform/sim/sim_trace.h"

#include <stdio.h>

sim_action sim_start(int argc, char **argv, char *reason, int reason_size)
{
    // Static: with its trace path it is too large for a stack frame.
    static sim_config config;
    sim_action action = sim_options_parse(argc, argv, &config, reason, reason_size);
    if (action != sim_run)
        return action;
    sim_card_power_on(&config);
    char why[400];
    if (config.trace_path[0] && sim_trace_open(config.trace_path, why, sizeof why) != 0) {
        snprintf(reason, size_t(reason_size), "bad value '%s' for --trace: %s", shown_argument(config.trace_path).text(),
                 why);
        return sim_bad_usage;
    }
    return sim_run;
}
