/*
 * Turns a --card word into a restriction of the card search, leaving any other word for the
 * caller.
 */
#include "platform/host/card_option.h"

#include "platform/card_choice.h"

const char card_option_help[] =
    "  --card ADDRESS   the card at this PCI address alone (0000:00:0b.0 or\n"
    "                   00:0b.0); without it, the first card found\n";

bool take_card_option(command_line &words)
{
    const char *value;
    if (!words.take_value("--card", &value))
        return false;
    pci_function address;
    // Parsed before the search is narrowed, so a bad address throws with the search unchanged.
    if (card_choice_parse(value, &address) != 0)
        throw usage_error(std::string("bad value '") + shown_argument(value).text() + "' for --card: " +
                          card_choice_accepted);
    card_choice_only(&address);
    return true;
}
