// I/O port words, confined to the I/O window of the card that discovery
// found: the register that holds the I/O base the card search stored in
// ioport. Anything outside it is refused, never performed.
#include "platform/card_backend.h"
#include "platform/platform.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "qc/qc.h"

#include <stdio.h>

namespace {

bool card_known;
pci_function card;
bool window_ready;
uint16_t window_base;
uint16_t window_size;

void card_name(char *out, int size)
{
    if (card_known)
        pci_function_name(&card, out, size);
    else
        snprintf(out, size, "(none)");
}

[[noreturn]] void refuse(uint16_t port, const char *why)
{
    char name[32];
    card_name(name, sizeof name);
    platform_fail("port %04X of card %s refused: %s", port, name, why);
}

uint16_t offset_in_window(uint16_t port)
{
    if (!card_known)
        refuse(port, "no card has been found to own it");
    if (!window_ready) {
        char why[256];
        if (backend_window_open(&card, ioport, &window_base, &window_size, why, sizeof why) != 0)
            refuse(port, why);
        window_ready = true;
    }
    if (port < window_base || port + 2u > unsigned(window_base) + window_size) {
        char why[160];
        snprintf(why, sizeof why,
                 "outside the card's I/O window %04X-%04X; check the card's base address registers",
                 window_base, unsigned(window_base + window_size - 1));
        refuse(port, why);
    }
    return uint16_t(port - window_base);
}

} // namespace

void ports_card_found(const pci_function *fn)
{
    char why[256];
    if (backend_card_claim(fn, why, sizeof why) != 0)
        platform_fail("%s", why);
    card = *fn;
    card_known = true;
    window_ready = false;
}

int ports_found_card(pci_function *fn)
{
    if (card_known)
        *fn = card;
    return card_known;
}

void ports_forget_card(void)
{
    card_known = false;
    window_ready = false;
}

void OUT(uint16_t port, uint16_t value)
{
    uint16_t offset = offset_in_window(port);
    char why[256];
    if (backend_port_write(offset, value, why, sizeof why) != 0)
        refuse(port, why);
}

uint16_t IN(uint16_t port)
{
    uint16_t offset = offset_in_window(port);
    uint16_t value = 0;
    char why[256];
    if (backend_port_read(offset, &value, why, sizeof why) != 0)
        refuse(port, why);
    return value;
}
