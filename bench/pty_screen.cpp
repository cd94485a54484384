/*
 * Puts a curses screen on a pty and counts the bytes that the pty's drain thread hands over.
 */
#include "bench/pty_screen.h"

#include <curses.h>
#include <unistd.h>

pty_screen::pty_screen() : pty_([this](const char *, size_t count, uint64_t) { bytes_ += count; })
{
    if (pty_.terminal_fd() < 0)
        return;
    // The stream gets a duplicate, so that fclose leaves pty_session's own descriptor open.
    stream_ = fdopen(dup(pty_.terminal_fd()), "r+");
    if (stream_ == nullptr)
        return;
    screen_ = newterm("xterm", stream_, stream_);
    if (screen_ == nullptr)
        return;
    raw();
    noecho();
}

// The terminal end closed before pty_session's own, so that its drain ends.
pty_screen::~pty_screen()
{
    if (screen_) {
        endwin();
        delscreen(screen_);
    }
    if (stream_)
        fclose(stream_);
}

size_t pty_screen::received()
{
    size_t seen;
    do {
        seen = bytes_;
        // 20 ms without a new byte counts as caught up.
        usleep(20000);
    } while (bytes_ != seen);
    return seen;
}
