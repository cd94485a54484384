// Output test: one lit line walks through the lower group, then through the
// upper group, over and over; the row shows all 64 lines, upper group first.
#include "platform/platform.h"
#include "qc/qc.h"

void testtarnovelixoutput(void)
{
    if (ioport == 0)
        return;
    helpline(10, 20, speedhelp);
    zeroports();

    int16_t flag = 0;
    uint16_t iop = ioport;
    uint32_t loop = 0;
    uint16_t duration = 64;
    int16_t step = 0;
    int c = 0;
    for (int pass = 0;; pass++) {
        if (pass > 0) {
            OUT(iop, 0);
            OUT(iop + 2, 0);
        }
        iop = flag ? ioport + 4 : ioport;
        uint32_t x = 1;
        for (int i = 0; i < 32; i++) {
            OUT(iop, uint16_t(x));
            OUT(iop + 2, uint16_t(x >> 16));
            gotoxy(10, 18);
            cprintf("Loop: %8ld", loop);
            gotoxy(10, 19);
            if (flag) {
                dumpbits(x, 32);
                dumpbits(0, 32);
            } else {
                dumpbits(0, 32);
                dumpbits(x, 32);
            }
            delay(duration);
            if (keycheck(&duration, &step, &c, 0) == keycheck_leave) {
                dropwaitingkey();
                return;
            }
            x <<= 1;
            loop++;
        }
        flag = !flag;
    }
}
