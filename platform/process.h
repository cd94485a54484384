// Ways out of the program that the platform itself takes, and what is put
// back on every way out: the terminal's modes, the lines a trace still holds.
#pragma once

// Restores what was registered, writes one line to standard error and ends
// with status 2. For failures the old PC never had (port access refused, no
// terminal, hangup, a trace that cannot be written). The line is formatted
// with printf rules.
[[noreturn]] void platform_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// While platform_fail ends the program (for the hooks it runs): the line it
// ends with, without the program's name; otherwise null.
const char *platform_failure(void);

// Ctrl-C seen waiting by kbhit: restores what was registered and ends the
// program as SIGINT's default action does.
[[noreturn]] void platform_interrupt(void);

// Something to put back on every way out, the last registered first:
// restore on a normal exit and through platform_fail or platform_interrupt
// (at most once), restore_from_signal when a signal ends the program (only
// async-signal-safe calls). The first registration installs the handlers of
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless the program was started with
// them ignored) and of the crash signals; each restores, then takes the
// signal's default action.
void platform_on_exit(void (*restore)(void), void (*restore_from_signal)(void));

// While a program must end at a point of its own choosing (the check between
// two steps on the card, so that it can record that it was stopped): SIGINT,
// SIGTERM, SIGHUP and SIGQUIT wait, blocked, until released.
void platform_hold_ending_signals(void);
// The ending signal that waits, or 0; one the program ignores does not count.
int platform_held_signal(void);
// The ending signals reach the program again: one that waits ends it now,
// through the handlers that put back what was registered.
void platform_release_ending_signals(void);
