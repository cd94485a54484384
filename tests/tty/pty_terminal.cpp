/*
 * Runs curses on the slave side of a pty while a thread reads the master side and counts the
 * bytes. Without that reader the pty's buffer would fill and block the writes of curses.
 */
#include "tests/tty/pty_terminal.h"

#include "platform/screen.h"

#include <curses.h>
#include <pty.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

struct pty_terminal::parts {
    int master = -1, slave = -1;
    FILE *stream = nullptr;
    SCREEN *screen = nullptr;
    std::thread drain;
    std::atomic<size_t> received{0};
};

pty_terminal::pty_terminal() : parts_(new parts)
{
    winsize size = {screen_rows, screen_columns, 0, 0};
    if (openpty(&parts_->master, &parts_->slave, nullptr, nullptr, &size) != 0) {
        perror("openpty");
        return;
    }
    parts_->drain = std::thread([p = parts_] {
        char bytes[65536];
        ssize_t count;
        while ((count = read(p->master, bytes, sizeof bytes)) > 0)
            p->received += size_t(count);
    });
    parts_->stream = fdopen(parts_->slave, "r+");
    parts_->screen = newterm("xterm", parts_->stream, parts_->stream);
    raw();
    noecho();
}

pty_terminal::~pty_terminal()
{
    if (parts_->screen) {
        // The order matters: endwin still writes to the stream, so the stream closes after the
        // screen is deleted, and the thread is joined before the parts it uses are freed.
        endwin();
        delscreen(parts_->screen);
        fclose(parts_->stream);
        close(parts_->master);
        parts_->drain.join();
    }
    delete parts_;
}

bool pty_terminal::ready() const { return parts_->screen != nullptr; }

size_t pty_terminal::received()
{
    size_t seen;
    // The count is taken as settled once 20 ms pass without a new byte.
    do {
        seen = parts_->received;
        usleep(20000);
    } while (parts_->received != seen);
    return seen;
}
