#include "platform/tty/exit_signals.h"

#include "platform/tty/tty_device.h"

#include <errno.h>
#include <signal.h>

namespace {

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void restore_then_default_action(int signal_number)
{
    int saved_errno = errno;
    tty_restore_from_signal();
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

} // namespace

void exit_signals_install(void)
{
    // Started with them ignored (nohup, a background job): they stay so, and
    // a hangup is then noticed as the end of the terminal's input.
    for (int signal_number : ending_signals)
        if (!started_ignored(signal_number))
            install(signal_number);
    for (int signal_number : crash_signals)
        install(signal_number);
}
