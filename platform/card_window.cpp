// The choice of the card's I/O window among its registers; no data of its
// own (see card_window.h).
#include "platform/card_window.h"

#include <stdio.h>

namespace {

const uint64_t io_space_top = 0xFFFF;

bool card_window_holds(const card_register &r, uint16_t address)
{
    return r.io && r.start != 0 && r.start <= address && address - r.start < r.size;
}

// What the card search reads from a register: its low half, bit 0 cleared.
uint16_t card_window_search_address(const card_register &r)
{
    return uint16_t(r.value & 0xFFFE);
}

} // namespace

int card_window_choose(const card_register registers[6], uint16_t address, card_window *window,
                       char *why, int why_size)
{
    size_t room = size_t(why_size);
    if (address == 0) {
        snprintf(why, room, "no I/O window: the card search found no I/O address in base address "
                            "registers 2 to 5");
        return 1;
    }
    for (int n = 2; n <= 5; ++n) {
        const card_register &r = registers[n];
        if (!card_window_holds(r, address))
            continue;
        uint64_t size = r.size < card_window_ports ? r.size : uint64_t(card_window_ports);
        uint64_t last = r.start + size - 1;
        if (last > io_space_top) {
            snprintf(why, room, "base address register %d decodes %llX-%llX, past FFFF, the top of the PC's "
                                "I/O space", n, (unsigned long long)r.start, (unsigned long long)last);
            return 1;
        }
        *window = {n, uint16_t(r.start), uint16_t(size)};
        return 0;
    }
    // No I/O range holds the address: say what the register that the card
    // search took it from is instead.
    for (int n = 2; n <= 5; ++n) {
        const card_register &r = registers[n];
        if (card_window_search_address(r) != address)
            continue;
        if (!r.io) {
            snprintf(why, room, "no I/O window: base address register %d (%08llX) is in memory space, and "
                                "its low half is no I/O address", n, (unsigned long long)r.value);
            return 1;
        }
        if (r.start > io_space_top) {
            snprintf(why, room, "base address register %d decodes I/O from %llX, beyond FFFF, the top of "
                                "the PC's I/O space", n, (unsigned long long)r.start);
            return 1;
        }
    }
    snprintf(why, room, "no I/O window: none of the card's I/O base address registers 2 to 5 holds %04X",
             address);
    return 1;
}
