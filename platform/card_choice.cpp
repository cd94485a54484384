// The card named on the command line, if any: the one function that the
// card search may see.
#include "platform/card_choice.h"

#include <string.h>

namespace {

struct chosen_card {
    bool named;
    pci_function address;  // its domain, bus, device and function
} choice;

// Exactly digits hex digits, either case; the end through end.
bool hex_field(const char *text, int digits, unsigned *value, const char **end)
{
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v << 4 | unsigned(d);
    }
    *value = v;
    *end = text + digits;
    return true;
}

} // namespace

const char card_choice_accepted[] =
    "expected a PCI address such as 0000:00:0b.0 or 00:0b.0 (bus 00 to ff, device 00 to 1f, function 0 to 7)";

int card_choice_parse(const char *text, pci_function *address)
{
    unsigned domain = 0, bus, device, function;
    const char *at = text;
    // With its domain, the text is 12 characters long; without it, 7.
    if (strlen(text) == 12 && !(hex_field(at, 4, &domain, &at) && *at++ == ':'))
        return 1;
    if (!hex_field(at, 2, &bus, &at) || *at++ != ':' || !hex_field(at, 2, &device, &at) || *at++ != '.' ||
        !hex_field(at, 1, &function, &at) || *at != '\0' || device > 0x1F || function > 7)
        return 1;
    *address = pci_function{uint16_t(domain), uint8_t(bus), uint8_t(device), uint8_t(function), 0, 0};
    return 0;
}

void card_choice_only(const pci_function *address)
{
    choice.named = address != nullptr;
    if (address)
        choice.address = *address;
}

int card_choice_admits(const pci_function *fn)
{
    const pci_function &a = choice.address;
    return !choice.named ||
           (fn->domain == a.domain && fn->bus == a.bus && fn->device == a.device && fn->function == a.function);
}
