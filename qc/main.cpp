// The quality-control menu: finds the card, shows its I/O address and runs
// the test the operator picks, until ESC.
#include <stdio.h>

#include "platform/platform.h"
#include "qc/qc.h"

// Repeats one round until ESC: clear the screen, look for the card, draw the menu, read a key, run
// a test. The search comes first each time because it sets ioport, which the menu prints and the
// tests use as their base. ESC ends with status 0, a failed search with 1.
static void drawmenu(void)
{
    cputs("\n\n\n\r");
    cputs("                    PCI-Tarnovelix CARD Q.C. Program V1.0\n\r");
    cputs("                    =====================================\n\r");
    cputs("\n\r");
    cprintf("                     I/O Address: %04X\n\r", ioport);
    cputs("\n\r");
    cputs("                     (1): Loopback test\n\r");
    cputs("                     (2): Output Test\n\r");
    cputs("                     (3): Input Test\n\r");
    cputs("                     (4): Test 8 relay 8 photo terminal board\n\r");
    cputs("                     (5): Test 8 SSR 8 logic output terminal board\n\r");
    cputs("                     (6): Test 16 relay terminal board\n\r");
    cputs("                     (7): Test 16 photo terminal board\n\r");
    cputs("                     ESC: EXIT\n\r");
    cputs("                     Choose:");
}

// Blocks until ESC or a digit from '1' to '7' comes and drops other keys, so the switch in main
// has a case for each value it can get.
static char readmenukey(void)
{
    char ch;
    do {
        ch = char(getch());
    } while (ch != ESC && (ch < '1' || ch > '7'));
    return ch;
}

int main(int argc, char *argv[])
{
    platform_start(argc, argv);

    int flag = 1;
    ioport = 0;
    while (flag) {
        clrscr();
        int16_t r = findcard();
        // Leaving here keeps the tests from running when no card was found.
        if (r != 0) {
            printf("Can not find PCI-Tarnovelix card.\n");
            return 1;
        }
        drawmenu();
        char ch = readmenukey();
        switch (ch) {
        case ESC: flag = 0; break;
        case '1': testtarnovelixloopback(); break;
        case '2': testtarnovelixoutput(); break;
        case '3': testtarnovelixinput(); break;
        case '4': test8relay8photo(); break;
        case '5': test16relay(); break;  // the 8 SSR 8 logic output board is driven as 16 outputs
        case '6': test16relay(); break;
        case '7': test16photo(); break;
        }
    }
    return 0;
}
