#include "platform/tty/resize_watch.h"

#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t pending;
int wake_pipe[2] = {-1, -1};

void note_resize(int)
{
    int saved_errno = errno;
    pending = 1;
    const char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1); // a full pipe already wakes
    (void)ignored;
    errno = saved_errno;
}

} // namespace

void resize_watch_start(void)
{
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        platform_fail("cannot watch the terminal's size: %s", strerror(errno));
    struct sigaction action = {};
    action.sa_handler = note_resize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

bool resize_watch_pending(void) { return pending; }

int resize_watch_fd(void) { return wake_pipe[0]; }

void resize_watch_clear(void)
{
    pending = 0;
    char drain[64];
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
}
