// Terminal-board tests: a relay pattern walks across, or the photo inputs of,
// one 16-bit channel, chosen with keys '1' to '4' while the test runs.
#include "platform/platform.h"
#include "qc/qc.h"

// Runs one endless loop for three board kinds, each started by its own small function. A step
// works on one word at ioport plus ofs, prints its bits, waits, and calls keycheck, which may
// change the delay or the channel offset, or pause the test. An ioport of 0 ends the test before
// it touches the card.
enum board { relay8photo8, relay16, photo16 };

static void testboard(enum board kind)
{
    if (ioport == 0)
        return;
    helpline(5, 20, channelhelp);
    zeroports();

    uint16_t ofs = 0;
    // The mixed board's relay bit stays in the high byte: it walks from 0x0100 to 0x8000 and wraps
    // without entering the low byte.
    uint16_t x = kind == relay8photo8 ? 0x0100 : 0x0001;
    uint16_t y = 0;
    uint32_t loop = 0;
    uint16_t duration = 64;
    int16_t step = 0;
    int c = 0;
    for (;;) {
        uint16_t port = uint16_t(ioport + ofs);
        if (kind == relay8photo8) {
            OUT(port, x | 0x00FF);
            y = IN(port);
        } else if (kind == relay16) {
            OUT(port, x);
        } else {
            OUT(port, 0xFFFF);
            x = IN(port);
        }

        gotoxy(10, 18);
        cprintf("Loop: %8ld ", loop);
        loop++;

        if (kind == relay8photo8) {
            dumpbits(y, 8);
            cputs("   ");
            dumpbits(x >> 8, 8);
            x = x == 0x8000 ? 0x0100 : uint16_t(x << 1);
        } else {
            dumpbits(x, 16);
            if (kind == relay16)
                x = x == 0x8000 ? 0x0001 : uint16_t(x << 1);
        }

        delay(duration);
        if (keycheck(&duration, &step, &c, &ofs) == keycheck_leave)
            break;
    }
    dropwaitingkey();
}

void test8relay8photo(void) { testboard(relay8photo8); }
void test16relay(void) { testboard(relay16); }
void test16photo(void) { testboard(photo16); }

