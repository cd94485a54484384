// The terminal device: /dev/tty under ncurses, checked before anything is
// sent to it, and taken again after a stop.
#include "platform/tty/tty_state.h"

#include "platform/process.h"

#include <curses.h>
#include <term.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

tty_state tty;

namespace {

bool has_alternate_screen()
{
    const char *leave = tty_device_capability("rmcup");
    return leave != nullptr && *leave;
}

// ncurses tells a description it could not open for want of a file
// descriptor or memory as one that does not exist: that cause comes first.
[[noreturn]] void fail_for_terminal_type(const char *type, const char *what_is_wrong)
{
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        platform_fail("cannot read the description of terminal type '%s': %s", type, strerror(errno));
    close(probe);
    platform_fail("cannot use the terminal: terminal type '%s' %s", type, what_is_wrong);
}

// The terminal type's description must exist and let the screen be drawn;
// it is read before anything is sent, so that a refusal leaves the terminal
// as it was.
const char *checked_terminal_type(int fd)
{
    const char *type = getenv("TERM");
    if (type == nullptr || *type == '\0')
        platform_fail("cannot use the terminal: TERM is not set");
    int found = 0;
    if (setupterm(type, fd, &found) != OK)
        fail_for_terminal_type(type, found == 1 ? "is a hard-copy terminal" : "is unknown");
    bool addressable = tty_device_capability("cup") != nullptr;
    del_curterm(cur_term);
    if (!addressable)
        fail_for_terminal_type(type, "cannot move its cursor");
    return type;
}

} // namespace

const char *tty_device_capability(const char *name)
{
    const char *sequence = tigetstr(name);
    return sequence == reinterpret_cast<const char *>(-1) ? nullptr : sequence;
}

int tty_device_open(void)
{
    if (tty.device.fd >= 0)
        return tty.device.fd;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        platform_fail("no terminal to show the menu on: /dev/tty: %s", strerror(errno));
    if (tcgetattr(fd, &tty.exits.modes_found) != 0)
        platform_fail("no terminal to show the menu on: /dev/tty: %s", strerror(errno));
    FILE *stream = fdopen(fd, "r+");
    if (stream == nullptr)
        platform_fail("cannot use the terminal: %s", strerror(errno));
    // The watch's pipe first: ncurses must find room for its files beside it.
    tty_input_watch_start();
    const char *type = checked_terminal_type(fd);
    tty.device.fd = fd;
    tty.exits.modes_saved = 1;
    // Our signal handlers before newterm, so that ncurses does not install its own.
    platform_on_exit(tty_exits_restore, tty_exits_restore_from_signal);
    tty_exits_watch_stop();

    // The terminal's own size, even where COLUMNS and LINES say otherwise.
    use_tioctl(TRUE);
    tty.device.screen = newterm(nullptr, stream, stream);
    if (tty.device.screen == nullptr)
        fail_for_terminal_type(type, "cannot be set up");
    raw();
    noecho();
    nonl();
    tty.device.reprint_after_endwin = has_alternate_screen();
    tty_exits_prepare();
    return tty.device.fd;
}

bool tty_device_is_open(void) { return tty.device.fd >= 0; }

void tty_device_resume(void)
{
    if (tty.device.screen == nullptr || tty.device.restored)
        return;
    reset_prog_mode();
    const char *enter = tty_device_capability("smcup");
    if (enter != nullptr)
        putp(enter);
}
