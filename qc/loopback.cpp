// Loopback test: drives one line of the lower group at a time and reads the
// upper group back through the loopback connector, which joins lower line k
// to upper line 31-k.
#include "platform/platform.h"
#include "qc/qc.h"

// Drives a 32-bit pattern onto the lower group in two 16-bit halves, then writes 1s to the upper
// group and reads it, with a delay after each pair of writes. The test feeds it one bit at a time
// and compares the reading with the mirrored bit, showing and counting each mismatch.
uint32_t loopbackstep(uint32_t x)
{
    OUT(ioport, uint16_t(x));
    OUT(ioport + 2, uint16_t(x >> 16));
    delay(1);
    OUT(ioport + 4, 0xFFFF);
    OUT(ioport + 6, 0xFFFF);
    delay(1);
    uint32_t z = IN(ioport + 4);
    z |= uint32_t(IN(ioport + 6)) << 16;
    return z;
}

void testtarnovelixloopback(void)
{
    if (ioport == 0)
        return;
    helpline(10, 20, speedhelp);

    int16_t loop = 0;
    int16_t errcount = 0;
    uint16_t duration = 64;
    int16_t step = 0;
    int c = 0;
    for (;;) {
        for (int i = 0; i < 32; i++) {
            uint32_t x = 1ul << i;
            uint16_t x1 = uint16_t(x), x2 = uint16_t(x >> 16);
            // Driving bit 5, x = 00000020, must read back bit 26, y = 04000000, and nothing else.
            uint32_t y = 0x80000000ul >> i;
            uint16_t y1 = uint16_t(y), y2 = uint16_t(y >> 16);

            uint32_t z = loopbackstep(x);
            uint16_t z1 = uint16_t(z), z2 = uint16_t(z >> 16);

            gotoxy(3, 18);
            cprintf("Loop: %6d Error : %6d", int16_t(loop + 1), errcount);
            gotoxy(3, 19);
            cprintf("Testing Pin:%2d  Output: %04X%04X  Input:%04X%04X  Correct:%04X%04X",
                    i, x2, x1, z2, z1, y2, y1);
            if (z1 == y1 && z2 == y2) {
                cputs("  OK   ");
                delay(duration);
            } else {
                cputs(" Error\a ");
                errcount++;
            }
            if (keycheck(&duration, &step, &c, 0) == keycheck_leave) {
                // Holds the last result on the screen until a key comes, because the menu clears
                // it next.
                gotoxy(3, 17);
                cputs("Press any key when ready");
                getch();
                return;
            }
        }
        loop++;
    }
}
