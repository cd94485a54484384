// Ways out of the program that the platform itself takes, and what is put
// back on every way out: the terminal's modes, the lines a trace still holds.
#pragma once

// Restores what was registered, writes one line to standard error and ends
// with status 2. For failures the old PC never had (port access refused, no
// terminal, hangup, a trace that cannot be written). The line is formatted
// with printf rules.
[[noreturn]] void platform_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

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
