// A curses screen on a pty whose other end a thread drains, as a terminal
// emulator would: for measuring what the terminal is sent.
#pragma once

#include <stddef.h>

class pty_terminal {
public:
    pty_terminal(); // 80x25, the current curses screen
    ~pty_terminal();

    bool ready() const;

    // Bytes the terminal has received; waits for the drain to catch up.
    size_t received();

private:
    struct parts;
    parts *parts_;
};
