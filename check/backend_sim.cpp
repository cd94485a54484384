// The check on the simulated card, which it sets up from the simulator's
// options.
#include "check/check_backend.h"
#include "platform/process.h"
#include "platform/sim/sim_start.h"

#include <string.h>

const char check_program[] = "tarnovelix-check-sim";
const char check_card_note[] = "The card is simulated: no PCI card is touched.\n";

void check_backend_start(int argc, char **argv)
{
    char reason[512];
    if (sim_start(argc, argv, reason, sizeof reason) != sim_run)
        platform_fail("%s", reason);
}

void check_backend_help(FILE *out)
{
    // The simulator's option lines, without its usage and title.
    const char *options = strstr(sim_options_help, "\n\n");
    fputs(options ? options + 2 : sim_options_help, out);
}
