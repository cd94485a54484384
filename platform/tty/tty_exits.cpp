// Giving the terminal back: on every way out (registered with the platform's
// exits when the terminal opens), from a signal handler, and before a stop.
#include "platform/tty/tty_state.h"

#include <curses.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// A capability the terminal lacks adds nothing.
void append_reset(const char *text)
{
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    auto &exits = tty.exits;
    if (exits.reset_length + length <= sizeof exits.reset_sequence) {
        memcpy(exits.reset_sequence + exits.reset_length, text, length);
        exits.reset_length += length;
    }
}

// kill -TSTP: the terminal is given back before the program stops, and taken
// again when it goes on; also when the kernel did not stop it (a process
// group without a shell's job control is not stopped by SIGTSTP).
void restore_then_stop(int)
{
    int saved_errno = errno;
    tty_exits_restore_from_signal();
    tty_exits_handle(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    tty_exits_handle(SIGTSTP, restore_then_stop);
    tty_input_note_continue();
    errno = saved_errno;
}

} // namespace

// For a handler that may interrupt ncurses in the middle of an escape
// sequence: CAN ends that sequence, then plain attributes, a visible cursor,
// the normal screen and a fresh line for the shell.
void tty_exits_prepare(void)
{
    append_reset("\x18");
    append_reset(tty_device_capability("sgr0"));
    append_reset(tty_device_capability("cnorm"));
    append_reset(tty_device_capability("rmcup"));
    append_reset("\r\n");
}

void tty_exits_restore(void)
{
    if (tty.device.screen == nullptr || tty.device.restored)
        return;
    tty.device.restored = true;
    tty_view_draw(false);
    endwin();
    tcsetattr(tty.device.fd, TCSANOW, &tty.exits.modes_found);
    if (tty.device.reprint_after_endwin)
        tty_view_print_plain(tty.device.fd);
}

void tty_exits_restore_from_signal(void)
{
    if (!tty.exits.modes_saved)
        return;
    tcsetattr(tty.device.fd, TCSANOW, &tty.exits.modes_found);
    ssize_t ignored = write(tty.device.fd, tty.exits.reset_sequence, tty.exits.reset_length);
    (void)ignored;
}

void tty_exits_handle(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void tty_exits_watch_stop(void)
{
    struct sigaction current;
    sigaction(SIGTSTP, nullptr, &current);
    if (current.sa_handler != SIG_IGN)
        tty_exits_handle(SIGTSTP, restore_then_stop);
}
