// Ways out of the program that the platform itself takes.
#pragma once

// Restores the terminal, writes one line to standard error and ends with
// status 2. For failures the old PC never had (port access refused, no
// terminal, hangup). The line is formatted with printf rules.
[[noreturn]] void platform_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ctrl-C seen waiting by kbhit: restores the terminal and ends the program
// as SIGINT's default action does.
[[noreturn]] void platform_interrupt(void);
