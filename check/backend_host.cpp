// The check on a real card: the card comes from the PCI bus, and the check
// takes no options beyond its own.
#include "check/check_backend.h"
#include "platform/process.h"

const char check_program[] = "tarnovelix-check";

void check_backend_start(int argc, char **argv)
{
    if (argc > 1)
        platform_fail("unknown option '%s': accepted are --passes N, --junit FILE, --json FILE, --serial TEXT, "
                      "--operator TEXT, --station TEXT, --db URL, --no-record, --help and --version",
                      argv[1]);
}

void check_backend_help(FILE *out)
{
    fputs("  --help           show this help and exit\n"
          "  --version        show the version and exit\n",
          out);
}
