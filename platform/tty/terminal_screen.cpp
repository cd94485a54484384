// The terminal's side of the screen: when to draw it, its size, its bell.
#include "platform/terminal.h"

#include "platform/clock.h"
#include "platform/tty/frame_clock.h"
#include "platform/tty/resize_watch.h"
#include "platform/tty/screen_view.h"
#include "platform/tty/tty_device.h"

#include <curses.h>
#include <sys/ioctl.h>

namespace {

bool drawn_once;

// Takes the terminal's new size, and after a stop its modes and screen
// again (the shell or the program's own stop gave them back); afterwards
// nothing on it can be trusted.
void follow_resize(int fd)
{
    if (resize_watch_continued())
        tty_resume();
    resize_watch_clear();
    winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
}

} // namespace

void terminal_refresh(void)
{
    int fd = tty_open();
    bool everything = !drawn_once;
    if (resize_watch_pending()) {
        follow_resize(fd);
        everything = true;
    }
    screen_view_draw(everything);
    drawn_once = true;
    frame_clock_shown(clock_micros());
}

void terminal_refresh_if_due(void)
{
    if (tty_is_open() && clock_micros() < frame_clock_next_due())
        return;
    terminal_refresh();
}

void terminal_bell(void)
{
    tty_open();
    beep(); // sent at once: ncurses flushes after the bell
}
