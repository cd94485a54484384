// The station on the cards of this PC, which come from its PCI bus; it takes
// no options beyond its own.
#include "station/station_backend.h"

#include "platform/process.h"

const char station_program[] = "tarnovelix-station";
const char station_check_program[] = "tarnovelix-check";

std::vector<std::string> station_backend_start(int argc, char **argv)
{
    if (argc > 1)
        platform_fail("unknown option '%s': accepted are --station TEXT, --db URL, --reports DIR, --passes N, "
                      "--help and --version",
                      argv[1]);
    return {};
}

void station_backend_help(FILE *out)
{
    fputs("  --help           show this help and exit\n"
          "  --version        show the version and exit\n",
          out);
}
