// I/O port words, confined to the I/O window of the card that discovery
// found: the register that holds the I/O base the card search handed over.
// Anything outside it is refused, never performed. The data: the card found
// (if any), that address, and its window once opened, as first port and size.
#include "platform/card_backend.h"
#include "platform/platform.h"
#include "platform/ports.h"
#include "platform/process.h"

#include <stdio.h>

namespace {

struct card_ports {
    bool card_known;
    pci_function card;
    uint16_t address;
    bool window_ready;
    uint16_t window_base;
    uint16_t window_size;
} ports;

void ports_card_name(char *out, int size)
{
    if (ports.card_known)
        pci_function_name(&ports.card, out, size);
    else
        snprintf(out, size, "(none)");
}

[[noreturn]] void ports_refuse(uint16_t port, const char *why)
{
    char name[32];
    ports_card_name(name, sizeof name);
    platform_fail("port %04X of card %s refused: %s", port, name, why);
}

uint16_t ports_offset_in_window(uint16_t port)
{
    if (!ports.card_known)
        ports_refuse(port, "no card has been found to own it");
    if (!ports.window_ready) {
        char why[256];
        int status =
            backend_window_open(&ports.card, ports.address, &ports.window_base, &ports.window_size, why, sizeof why);
        if (status == backend_card_in_use)
            platform_fail("%s", why);
        if (status != 0)
            ports_refuse(port, why);
        ports.window_ready = true;
    }
    if (port < ports.window_base || port + 2u > unsigned(ports.window_base) + ports.window_size) {
        char why[160];
        snprintf(why, sizeof why,
                 "outside the card's I/O window %04X-%04X; check the card's base address registers",
                 ports.window_base, unsigned(ports.window_base + ports.window_size - 1));
        ports_refuse(port, why);
    }
    return uint16_t(port - ports.window_base);
}

} // namespace

void ports_card_found(const pci_function *fn)
{
    ports.card = *fn;
    ports.card_known = true;
    ports.window_ready = false;
}

int ports_found_card(pci_function *fn)
{
    if (ports.card_known)
        *fn = ports.card;
    return ports.card_known;
}

void ports_use_address(uint16_t address)
{
    ports.address = address;
}

void ports_forget_card(void)
{
    ports.card_known = false;
    ports.address = 0;
    ports.window_ready = false;
}

void ports_release_card(void)
{
    if (ports.window_ready)
        backend_window_close();
    ports.window_ready = false;
}

void OUT(uint16_t port, uint16_t value)
{
    uint16_t offset = ports_offset_in_window(port);
    char why[256];
    if (backend_port_write(offset, value, why, sizeof why) != 0)
        ports_refuse(port, why);
}

uint16_t IN(uint16_t port)
{
    uint16_t offset = ports_offset_in_window(port);
    uint16_t value = 0;
    char why[256];
    if (backend_port_read(offset, &value, why, sizeof why) != 0)
        ports_refuse(port, why);
    return value;
}
