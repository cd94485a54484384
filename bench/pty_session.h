// A pty that this process owns, as a terminal emulator would: a program
// started on it, or this process's own curses screen; what is written to the
// terminal is drained at once and handed over with the time it arrived.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Microseconds on the monotonic clock.
uint64_t monotonic_micros();

class pty_session {
public:
    // Called from the drain thread for every chunk read, in order.
    using output_sink = std::function<void(const char *bytes, size_t count, uint64_t micros)>;

    // Starts argv[0] (a path) on a new 80x25 pty with TERM=xterm. exec_micros
    // is taken just before the fork.
    pty_session(const std::vector<std::string> &argv, output_sink sink);

    // No program: the pty's terminal end, 80x25, is terminal_fd(), for this
    // process to draw on; whatever else holds that end must close it first.
    explicit pty_session(output_sink sink);
    int terminal_fd() const { return terminal_; }

    ~pty_session();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    uint64_t exec_micros() const { return exec_micros_; }

    void type(const std::string &bytes);

    // Waits for the program to end; its resource usage is then available.
    // Returns false if it had not ended after timeout_ms (it is then killed).
    bool wait_exit(int timeout_ms);
    uint64_t exit_micros() const { return exit_micros_; }
    const rusage &usage() const { return usage_; }

private:
    struct drain;
    void start_drain(output_sink sink);

    pid_t pid_ = -1;
    int master_ = -1, terminal_ = -1;
    uint64_t exec_micros_ = 0;
    uint64_t exit_micros_ = 0;
    rusage usage_ = {};
    drain *drain_ = nullptr;
};
