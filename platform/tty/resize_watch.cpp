#include "platform/tty/resize_watch.h"

#include "platform/process.h"
#include "platform/tty/tty_device.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t pending, continued;
int wake_pipe[2] = {-1, -1};

void wake()
{
    const char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1); // a full pipe already wakes
    (void)ignored;
}

void note_resize(int)
{
    int saved_errno = errno;
    pending = 1;
    wake();
    errno = saved_errno;
}

void note_continue(int) { resize_watch_note_continue(); }

void watch(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// kill -TSTP: the terminal is given back before the program stops, and taken
// again when it goes on; also when the kernel did not stop it (a process
// group without a shell's job control is not stopped by SIGTSTP).
void restore_then_stop(int)
{
    int saved_errno = errno;
    tty_restore_from_signal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    watch(SIGTSTP, restore_then_stop);
    resize_watch_note_continue();
    errno = saved_errno;
}

bool started_ignored(int signal_number)
{
    struct sigaction current;
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

} // namespace

void resize_watch_start(void)
{
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        platform_fail("cannot watch the terminal's size: %s", strerror(errno));
    watch(SIGWINCH, note_resize);
    watch(SIGCONT, note_continue);
    if (!started_ignored(SIGTSTP))
        watch(SIGTSTP, restore_then_stop);
}

void resize_watch_note_continue(void)
{
    int saved_errno = errno;
    continued = 1;
    pending = 1;
    wake();
    errno = saved_errno;
}

bool resize_watch_pending(void) { return pending; }

bool resize_watch_continued(void) { return continued; }

int resize_watch_fd(void) { return wake_pipe[0]; }

void resize_watch_clear(void)
{
    pending = 0;
    continued = 0;
    char drain[64];
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
}
