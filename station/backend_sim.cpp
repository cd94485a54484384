// The station on simulated cards: the simulator's options set up the bus
// that the station searches, and every check is given them, so that each
// simulates the same cards and drives the one it is given.
#include "station/station_backend.h"

#include "platform/process.h"
#include "platform/sim/sim_start.h"

#include <string.h>

const char station_program[] = "tarnovelix-station-sim";
const char station_check_program[] = "tarnovelix-check-sim";

namespace {

bool is_option(const char *arg, const char *name)
{
    size_t length = strlen(name);
    return strncmp(arg, name, length) == 0 && (arg[length] == '\0' || arg[length] == '=');
}

} // namespace

std::vector<std::string> station_backend_start(int argc, char **argv)
{
    std::vector<std::string> for_checks;
    for (int i = 1; i < argc; ++i) {
        // Checks running at once cannot append to one trace file.
        if (is_option(argv[i], "--trace"))
            platform_fail("--trace is not an option of the station: trace one card with %s --trace FILE",
                          station_check_program);
        if (is_option(argv[i], "--card")) {
            i += strchr(argv[i], '=') == nullptr;
            continue;
        }
        for_checks.push_back(argv[i]);
    }
    char reason[512];
    if (sim_start(argc, argv, reason, sizeof reason) != sim_run)
        platform_fail("%s", reason);
    return for_checks;
}

void station_backend_help(FILE *out)
{
    // The simulator's option lines, without its usage and title, and
    // without --trace and the lines that go on with it.
    const char *options = strstr(sim_options_help, "\n\n");
    fputs("\nThe simulated cards, as tarnovelix-qc-sim takes them (each check is given\n"
          "them too):\n",
          out);
    bool in_trace = false;
    for (const char *line = options ? options + 2 : sim_options_help; *line;) {
        const char *end = strchr(line, '\n');
        size_t length = end ? size_t(end - line + 1) : strlen(line);
        if (strncmp(line, "  --", 4) == 0)
            in_trace = strncmp(line, "  --trace", 9) == 0;
        if (!in_trace)
            fwrite(line, 1, length, out);
        line += length;
    }
}
