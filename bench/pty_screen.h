// This process's own curses screen on a pty_session, made the current one,
// for measuring what the terminal is sent.
#pragma once

#include "bench/pty_session.h"

#include <stdio.h>

#include <atomic>

class pty_screen {
public:
    pty_screen(); // 80x25, raw, no echo
    ~pty_screen();

    bool ready() const { return screen_ != nullptr; }

    // Bytes the terminal has received; waits for the drain to catch up.
    size_t received();

private:
    std::atomic<size_t> bytes_{0};
    pty_session pty_;
    FILE *stream_ = nullptr;
    struct screen *screen_ = nullptr;
};
