// Which of the card's base address registers is its I/O window. The data:
// registers 2 to 5 as a backend reads them (indexes 0 and 1 are never looked
// at, since many cards keep a bridge chip's own registers there), and the
// I/O base that the card search took from one of them.
#pragma once

#include <stdint.h>

struct card_register {
    bool io;           // decodes I/O space rather than memory
    uint64_t start;    // its first address; 0 when none is assigned (never a window)
    uint64_t size;     // bytes it decodes; 0 when none are
    uint64_t value;    // as configuration space holds it, flag bits included
};

struct card_window {
    int index;         // 2 to 5
    uint16_t base, size;
};

// The card's four word ports: a wider register still gives only these.
enum { card_window_ports = 8 };

// The I/O register among 2 to 5 whose range holds address, the first one in
// register order. Returns 0 and fills window, or non-zero with a one-line
// reason in why (a memory register taken as the address, a register that
// runs past the PC's I/O space, none that holds the address).
int card_window_choose(const card_register registers[6], uint16_t address, card_window *window,
                       char *why, int why_size);
