// The station on the cards of this PC, which come from its PCI bus; beyond
// its own options it takes --card, which limits it to that one card.
#include "station/station_backend.h"

#include "platform/host/card_option.h"
#include "platform/process.h"

const char station_program[] = "tarnovelix-station";
const char station_check_program[] = "tarnovelix-check";

std::vector<std::string> station_backend_start(int argc, char **argv)
{
    command_line words(argc, argv);
    try {
        while (!words.done())
            if (!take_card_option(words))
                platform_fail("unknown option '%s': accepted are --station TEXT, --db URL, --reports DIR, "
                              "--passes N, --part TEXT, --revision TEXT, --lot TEXT, --card ADDRESS, --help and "
                              "--version",
                              shown_argument(words.word()).text());
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
    return {};
}

void station_backend_help(FILE *out)
{
    fputs("  --card ADDRESS   check the card at this PCI address alone (0000:00:0b.0 or\n"
          "                   00:0b.0); without it, every card found\n"
          "  --help           show this help and exit\n"
          "  --version        show the version and exit\n",
          out);
}
