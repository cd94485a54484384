#include "platform/tty/tty_device.h"

#include "platform/process.h"
#include "platform/tty/resize_watch.h"
#include "platform/tty/screen_view.h"

#include <curses.h>
#include <term.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

int tty_fd = -1;
SCREEN *tty_screen;
bool restored;
// endwin brings back what the terminal showed before the program: the
// screen's last picture is printed after it, so that it stays readable as on
// the PC.
bool reprint_after_endwin;

// What the signal handlers need, set before they are installed.
termios modes_found;
volatile sig_atomic_t modes_saved;
char reset_sequence[128];
size_t reset_length;

// The terminal's string for a capability, or null when it has none.
const char *capability(const char *name)
{
    const char *sequence = tigetstr(name);
    return sequence == reinterpret_cast<const char *>(-1) ? nullptr : sequence;
}

// A capability the terminal lacks adds nothing.
void append_reset(const char *text)
{
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    if (reset_length + length <= sizeof reset_sequence) {
        memcpy(reset_sequence + reset_length, text, length);
        reset_length += length;
    }
}

// For a handler that may interrupt ncurses in the middle of an escape
// sequence: CAN ends that sequence, then plain attributes, a visible cursor,
// the normal screen and a fresh line for the shell.
void prepare_reset_sequence()
{
    append_reset("\x18");
    append_reset(capability("sgr0"));
    append_reset(capability("cnorm"));
    append_reset(capability("rmcup"));
    append_reset("\r\n");
}

bool has_alternate_screen()
{
    const char *leave = capability("rmcup");
    return leave != nullptr && *leave;
}

// ncurses tells a description it could not open for want of a file
// descriptor or memory as one that does not exist: that cause comes first.
void fail_for_terminal_type(const char *type, const char *what_is_wrong)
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
    bool addressable = capability("cup") != nullptr;
    del_curterm(cur_term);
    if (!addressable)
        fail_for_terminal_type(type, "cannot move its cursor");
    return type;
}

} // namespace

int tty_open(void)
{
    if (tty_fd >= 0)
        return tty_fd;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        platform_fail("no terminal to show the menu on: /dev/tty: %s", strerror(errno));
    if (tcgetattr(fd, &modes_found) != 0)
        platform_fail("no terminal to show the menu on: /dev/tty: %s", strerror(errno));
    FILE *stream = fdopen(fd, "r+");
    if (stream == nullptr)
        platform_fail("cannot use the terminal: %s", strerror(errno));
    // The watch's pipe first: ncurses must find room for its files beside it.
    resize_watch_start();
    const char *type = checked_terminal_type(fd);
    tty_fd = fd;
    modes_saved = 1;
    // Our signal handlers before newterm, so that ncurses does not install its own.
    platform_on_exit(tty_restore, tty_restore_from_signal);

    // The terminal's own size, even where COLUMNS and LINES say otherwise.
    use_tioctl(TRUE);
    tty_screen = newterm(nullptr, stream, stream);
    if (tty_screen == nullptr)
        fail_for_terminal_type(type, "cannot be set up");
    raw();
    noecho();
    nonl();
    reprint_after_endwin = has_alternate_screen();
    prepare_reset_sequence();
    return tty_fd;
}

bool tty_is_open(void) { return tty_fd >= 0; }

void tty_restore(void)
{
    if (tty_screen == nullptr || restored)
        return;
    restored = true;
    screen_view_draw(false);
    endwin();
    tcsetattr(tty_fd, TCSANOW, &modes_found);
    if (reprint_after_endwin)
        screen_view_print_plain(tty_fd);
}

void tty_resume(void)
{
    if (tty_screen == nullptr || restored)
        return;
    reset_prog_mode();
    const char *enter = capability("smcup");
    if (enter != nullptr)
        putp(enter);
}

void tty_restore_from_signal(void)
{
    if (!modes_saved)
        return;
    tcsetattr(tty_fd, TCSANOW, &modes_found);
    ssize_t ignored = write(tty_fd, reset_sequence, reset_length);
    (void)ignored;
}
