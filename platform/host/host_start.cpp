// The start of the program on a real card; no data of its own.
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char help_text[] =
    "Usage: tarnovelix-qc [--help | --version]\n"
    "Tests the PCI-Tarnovelix card in this PC and the loopback connector or\n"
    "terminal board plugged into it, from a menu on the terminal.\n"
    "Any other argument is ignored.\n"
    "\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 ESC at the menu, 1 no card found, 2 port access refused or\n"
    "failing, or no terminal.\n";

// The program on a real card takes its card from the bus. Of its command line
// it knows --help and --version, which answer before any card is searched or
// terminal opened; anything else it has always ignored.
void platform_start(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(help_text, stdout);
            exit(0);
        }
        if (strcmp(argv[i], "--version") == 0) {
            puts("tarnovelix-qc " TARNOVELIX_VERSION);
            exit(0);
        }
    }
}
