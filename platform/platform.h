// The services of the old PC that the menu, the tests and the PCI module are
// written against: text console, keyboard, millisecond wait, I/O port words and
// the BIOS interrupt call. Coordinates are 1-based, column first.
#pragma once

#include <stdint.h>

#include "console_format.h"

// ---- console --------------------------------------------------------------
void clrscr(void);
void gotoxy(int column, int row);
void cputs(const char *text);
int putch(int character);

// Formats like the PC's cprintf: %d takes a 16-bit signed value, %ld a 32-bit
// signed one, %X a 16-bit value, whatever the host's int and long.
template <typename... Args>
int cprintf(const char *format, Args... args)
{
    const format_arg packed[] = {format_arg(args)..., format_arg()};
    return cprintf_packed(format, packed, sizeof...(Args));
}

// ---- keyboard and time ----------------------------------------------------
int kbhit(void);
int getch(void);
void delay(uint16_t milliseconds);

// ---- I/O port words, confined to the card's I/O window ---------------------
void OUT(uint16_t port, uint16_t value);
uint16_t IN(uint16_t port);

// ---- BIOS interrupt call --------------------------------------------------
struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};

struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};

union REGS {
    WORDREGS x;
    BYTEREGS h;
};

int int86(int interrupt, union REGS *in, union REGS *out);

// ---- start of the program -------------------------------------------------
// Called first by main: the card-side setup of this build (the simulator reads
// its options here; the program on a real card ignores its arguments).
void platform_start(int argc, char **argv);
