// Input test: shows all 64 lines, read over and over as fast as the loop
// runs. Nothing is written to the card.
#include "platform/platform.h"
#include "qc/qc.h"

void testtarnovelixinput(void)
{
    if (ioport == 0)
        return;

    uint32_t loop = 0;
    for (;;) {
        uint32_t x = uint32_t(IN(ioport + 2)) << 16;
        x |= IN(ioport);
        uint32_t y = uint32_t(IN(ioport + 6)) << 16;
        y |= IN(ioport + 4);
        gotoxy(10, 18);
        cprintf("Loop: %8ld", loop);
        gotoxy(10, 19);
        dumpbits(y, 32);
        dumpbits(x, 32);
        if (kbhit()) {
            char c = char(getch());
            if (c == ESC)
                break;
        }
        loop++;
    }
    dropwaitingkey();
}
