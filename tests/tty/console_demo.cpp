// Draws on the console and shows the key values it reads, for the tests that
// drive the real terminal in tmux.
//
//   console_demo           a loop that never waits, asking kbhit each turn
//                          (Ctrl-C ends the program as SIGINT does)
//   console_demo --wait    blocks in getch (Ctrl-C is the key value 3)
//
// 'b' rings the bell, 'q' ends the program normally.
#include "platform/platform.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

const int history_row = 4;
char history[64];

// The last key events, newest on the right: "[13] [0 72]".
void remember(const char *event)
{
    size_t length = strlen(history), added = strlen(event) + 1;
    while (length + added >= sizeof history) {
        const char *next = strchr(history + 1, '[');
        memmove(history, next, strlen(next) + 1);
        length = strlen(history);
    }
    strcat(history, " ");
    strcat(history, event);
    gotoxy(1, history_row);
    cprintf("keys:%-70s", history);
}

void draw_frame(bool waiting)
{
    clrscr();
    cprintf("console demo  pid %d  %s", int(getpid()), waiting ? "getch" : "kbhit");
    gotoxy(1, 2);
    cputs("Type keys: b rings the bell, q quits.");
    // Every printable character of ASCII, from the space to the tilde.
    char printable[2][49] = {};
    for (char c = ' '; c <= '~'; ++c)
        printable[c >= 'P'][c - (c >= 'P' ? 'P' : ' ')] = c;
    gotoxy(1, 3);
    cprintf("[%s]", printable[0]);
    gotoxy(1, 8);
    cprintf("[%s]", printable[1]);
    gotoxy(71, 20);
    cputs("col75");
    gotoxy(1, 25);
    cputs("bottom row");
}

} // namespace

int main(int argc, char **argv)
{
    bool waiting = argc > 1 && strcmp(argv[1], "--wait") == 0;
    draw_frame(waiting);
    unsigned long values = 0, turns = 0;
    for (;;) {
        if (!waiting) {
            while (!kbhit()) {
                gotoxy(1, 6);
                cprintf("turns: %lu", ++turns);
            }
        }
        int key = getch();
        char event[16];
        if (key == 0) {
            snprintf(event, sizeof event, "[0 %d]", getch());
            values += 2;
        } else {
            snprintf(event, sizeof event, "[%d]", key);
            values += 1;
        }
        remember(event);
        gotoxy(1, 5);
        cprintf("values: %lu", values);
        if (key == 'b')
            putch('\a');
        if (key == 'q')
            return 0;
    }
}
