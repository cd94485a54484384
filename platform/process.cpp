// The program's ways out: the registry of what each of them puts back (the
// terminal, the trace), the signals that end the program, and the platform's
// own failure and interrupt.
#include "platform/process.h"

#include "platform/printable_text.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

struct exit_hook {
    void (*restore)(void);
    void (*restore_from_signal)(void);
};

struct exit_registry {
    exit_hook hooks[8];
    volatile sig_atomic_t registered;  // what a signal handler runs
    int unrestored;                    // the first ones, not yet run by restore_all
    bool exiting;                      // restore_all runs from exit's handlers
    // platform_fail's lines: a second failure while restoring adds its own.
    char lines[2][512];
    int line_count;
};

exit_registry registry;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A write to a pipe whose reader has gone, or past the file size limit
// (ulimit -f), fails with an error that the writer reports (EPIPE, EFBIG)
// instead of ending the program before anything is restored.
bool ignore_write_signals()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return true;
}

[[maybe_unused]] const bool write_signals_ignored = ignore_write_signals();

// Each hook at most once, the last registered first; a hook that fails
// through platform_fail leaves the rest to that call.
void restore_all()
{
    while (registry.unrestored > 0) {
        const exit_hook &hook = registry.hooks[--registry.unrestored];
        hook.restore();
    }
}

void restore_at_exit()
{
    registry.exiting = true;
    restore_all();
}

void restore_then_default_action(int signal_number)
{
    int saved_errno = errno;
    for (int i = registry.registered - 1; i >= 0; --i)
        registry.hooks[i].restore_from_signal();
    // The handler was reset on entry (SA_RESETHAND): the raised signal takes
    // the default action as soon as this handler returns.
    raise(signal_number);
    errno = saved_errno;
}

void install(int signal_number)
{
    struct sigaction action = {};
    action.sa_handler = restore_then_default_action;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

bool started_ignored(int signal_number)
{
    struct sigaction current;
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

void install_signal_handlers()
{
    // Started with them ignored (nohup, a background job): they stay so, and
    // a hangup is then noticed as the end of the terminal's input.
    for (int signal_number : ending_signals)
        if (!started_ignored(signal_number))
            install(signal_number);
    for (int signal_number : crash_signals)
        install(signal_number);
}

} // namespace

void platform_on_exit(void (*restore)(void), void (*restore_from_signal)(void))
{
    const int most = int(sizeof registry.hooks / sizeof registry.hooks[0]);
    if (registry.registered == most)
        abort();  // a fixed set of users, each registering once
    if (registry.registered == 0) {
        install_signal_handlers();
        atexit(restore_at_exit);
    }
    registry.hooks[registry.registered] = {restore, restore_from_signal};
    registry.unrestored = registry.registered + 1;
    registry.registered = registry.registered + 1;
}

void platform_fail(const char *format, ...)
{
    const int most_lines = int(sizeof registry.lines / sizeof registry.lines[0]);
    if (registry.line_count < most_lines) {
        va_list values;
        va_start(values, format);
        vsnprintf(registry.lines[registry.line_count++], sizeof registry.lines[0], format, values);
        va_end(values);
    }
    restore_all();
    for (int i = 0; i < registry.line_count; ++i)
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, printable_text(registry.lines[i]).c_str());
    if (registry.exiting) {
        // Called by a hook that exit is running: exit must not run again.
        fflush(nullptr);
        _exit(2);
    }
    exit(2);
}

namespace {

sigset_t ending_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ending_signals)
        sigaddset(&set, signal_number);
    return set;
}

} // namespace

void platform_hold_ending_signals(void)
{
    sigset_t ending = ending_signal_set();
    sigprocmask(SIG_BLOCK, &ending, nullptr);
}

int platform_held_signal(void)
{
    sigset_t waiting;
    if (sigpending(&waiting) != 0)
        return 0;
    for (int signal_number : ending_signals)
        if (sigismember(&waiting, signal_number) && !started_ignored(signal_number))
            return signal_number;
    return 0;
}

void platform_release_ending_signals(void)
{
    sigset_t ending = ending_signal_set();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

const char *platform_failure(void) { return registry.line_count > 0 ? registry.lines[0] : nullptr; }

void platform_interrupt(void)
{
    restore_all();
    fflush(stdout);
    signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    raise(SIGINT);
    _exit(128 + SIGINT); // not reached: SIGINT's default action ends the program
}
