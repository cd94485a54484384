// The check on the simulated card, which it sets up from the simulator's
// options.
#include "check/check_backend.h"
#include "platform/process.h"
#include "platform/sim/sim_options.h"

#include <string.h>

const char check_program[] = "tarnovelix-check-sim";

void check_backend_start(int argc, char **argv)
{
    static sim_config config;
    char error[sim_path_size + 200];
    if (sim_parse_options(argc, argv, &config, error, sizeof error) != sim_run) {
        // The parser's line names the simulator's program; the reason is the same.
        const char *reason = strstr(error, ": ");
        platform_fail("%s", reason ? reason + 2 : error);
    }
    sim_power_on(&config);
    if (config.trace_path[0]) {
        int failure = sim_open_trace(config.trace_path);
        if (failure)
            platform_fail("bad value '%s' for --trace: cannot open it to append (%s)", config.trace_path,
                       strerror(failure));
    }
}

void check_backend_help(FILE *out)
{
    // The simulator's option lines, without its usage and title.
    const char *options = strstr(sim_help_text, "\n\n");
    fputs(options ? options + 2 : sim_help_text, out);
}
