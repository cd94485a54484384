// The operator's terminal: /dev/tty under ncurses, opened on first use so
// that a run which only prints to standard output never touches it.
#pragma once

// Opens the terminal if it is not open yet (raw mode, no echo, no alternate
// screen) and returns its file descriptor. Without a terminal the program
// fails with status 2.
int tty_open(void);

bool tty_is_open(void);

// Gives the terminal back as it was found; the screen's last picture stays.
// Safe to call more than once, and when the terminal was never opened.
void tty_restore(void);

// The same, from a signal handler: only async-signal-safe calls.
void tty_restore_from_signal(void);

// After the program was stopped and continued: the program's terminal modes
// and the alternate screen again, whatever the terminal was left in.
void tty_resume(void);
