// The platform's own ways out of the program.
#include "platform/process.h"

#include "platform/tty/tty_device.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void platform_fail(const char *format, ...)
{
    tty_restore();
    fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list values;
    va_start(values, format);
    vfprintf(stderr, format, values);
    va_end(values);
    fputc('\n', stderr);
    exit(2);
}

void platform_interrupt(void)
{
    tty_restore();
    fflush(stdout);
    signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    raise(SIGINT);
    _exit(128 + SIGINT); // not reached: SIGINT's default action ends the program
}
