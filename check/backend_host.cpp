// The check on a real card: the card comes from the PCI bus, and the check
// takes no options beyond its own but the card's address.
#include "check/check_backend.h"
#include "platform/host/card_option.h"
#include "platform/process.h"

const char check_program[] = "tarnovelix-check";
const char check_card_note[] = "";

void check_backend_start(int argc, char **argv)
{
    command_line words(argc, argv);
    try {
        while (!words.done())
            if (!take_card_option(words))
                platform_fail("unknown option '%s': accepted are --passes N, --junit FILE, --json FILE, "
                              "--serial TEXT, --operator TEXT, --station TEXT, --part TEXT, --revision TEXT, "
                              "--lot TEXT, --fixture TEXT, --fixture-limit N, --db URL, --no-record, --marginal-fails, "
                              "--progress-fd FD, --card ADDRESS, --help and --version",
                              shown_argument(words.word()).text());
    } catch (const usage_error &e) {
        platform_fail("%s", e.what());
    }
}

void check_backend_help(FILE *out)
{
    fputs(card_option_help, out);
    fputs("  --help           show this help and exit\n"
          "  --version        show the version and exit\n",
          out);
}
