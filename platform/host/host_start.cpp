// The start of the program on a real card; no data of its own.
#include "platform/host/card_option.h"
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char usage[] =
    "Usage: tarnovelix-qc [--card ADDRESS] [--help | --version]\n"
    "Tests the PCI-Tarnovelix card in this PC and the loopback connector or\n"
    "terminal board plugged into it, from a menu on the terminal.\n"
    "Any other argument is ignored.\n"
    "\n";
static const char help_end[] =
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 ESC at the menu, 1 no card found, 2 a bad --card, port access\n"
    "refused or failing, or no terminal.\n";

// The program on a real card takes its card from the bus. Of its command line
// it knows --card, --help and --version, which answer before any card is
// searched or terminal opened, the first of them that is given; anything else
// it has always ignored.
void platform_start(int argc, char **argv)
{
    command_line words(argc, argv);
    try {
        while (!words.done()) {
            if (words.take_switch("--help")) {
                printf("%s%s%s", usage, card_option_help, help_end);
                exit(0);
            }
            if (words.take_switch("--version")) {
                puts("tarnovelix-qc " TARNOVELIX_VERSION);
                exit(0);
            }
            if (!take_card_option(words))
                words.take();
        }
    } catch (const usage_error &e) {
        fprintf(stderr, "tarnovelix-qc: %s\n", e.what());
        exit(2);
    }
}
