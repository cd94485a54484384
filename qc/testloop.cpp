// What every test shares: bit rows, the key check for speed, pause and
// single steps, the help lines, and leaving a test.
#include "platform/platform.h"
#include "qc/qc.h"

// Gives the tests their shared console and port helpers. At the centre is keycheck: called once
// per step, it changes the caller's delay, step flag and channel offset through pointers, so that
// state stays in each test.
const char speedhelp[] = "'+','-' : speed   space : pause  ESC : exit";
const char channelhelp[] = "1-4 : channel number   '+','-' : speed   space : pause  ESC : exit";

void dumpbits(uint32_t x, int16_t n)
{
    for (int16_t i = n - 1; i >= 0; i--)
        putch((x >> i) & 1 ? '1' : '0');
}

void helpline(int column, int row, const char *text)
{
    gotoxy(column, row);
    cprintf("%s", text);
}

int keycheck(uint16_t *duration, int16_t *step, int *c, uint16_t *ofs)
{
    // With *step set, getch runs even when no key waits, so each step stands until a key comes.
    if (!kbhit() && !*step)
        return keycheck_go_on;
    *c = getch();
    if (*c == ESC)
        return keycheck_leave;
    if (ofs && *c >= '1' && *c <= '4') {
        *ofs = uint16_t((*c - '1') * 2);
        return keycheck_go_on;
    }
    switch (*c) {
    case ' ':
        *step = !*step;
        break;
    case '+':
        if (*duration > 1)
            *duration /= 2;
        break;
    case '-':
        if (*duration < 512)
            *duration *= 2;
        break;
    default:
        // Outside single steps, another key holds the test until a second key, which is dropped.
        if (!*step)
            getch();
        break;
    }
    return keycheck_go_on;
}

void zeroports(void)
{
    OUT(ioport, 0);
    OUT(ioport + 2, 0);
    OUT(ioport + 4, 0);
    OUT(ioport + 6, 0);
}

void dropwaitingkey(void)
{
    if (kbhit())
        getch();
}
