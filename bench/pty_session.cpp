/*
 * Runs a program on a pty, or opens a pty for this process to draw on, and passes what arrives to
 * a sink. Either constructor ends by starting a thread that reads the master end, while type
 * writes to that same end. wait_exit reaps the program and records when it ended, which tells the
 * destructor whether that is still to be done.
 */
#include "bench/pty_session.h"

#include <errno.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

uint64_t monotonic_micros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 5999 ns give 2000005: the division drops the rest.
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000;
}

struct pty_session::drain {
    std::thread reader;
};

pty_session::pty_session(const std::vector<std::string> &argv, output_sink sink)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    winsize size = {25, 80, 0, 0};
    exec_micros_ = monotonic_micros();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        setenv("TERM", "xterm", 1);
        execv(args[0], args.data());
        perror(args[0]);
        // Unlike exit, this skips the atexit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    if (pid_ < 0) {
        perror("forkpty");
        return;
    }
    start_drain(sink);
}

pty_session::pty_session(output_sink sink)
{
    winsize size = {25, 80, 0, 0};
    if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) {
        perror("openpty");
        return;
    }
    start_drain(sink);
}

void pty_session::start_drain(output_sink sink)
{
    drain_ = new drain;
    drain_->reader = std::thread([fd = master_, sink] {
        char bytes[65536];
        for (;;) {
            ssize_t count = read(fd, bytes, sizeof bytes);
            if (count > 0)
                sink(bytes, size_t(count), monotonic_micros());
            else if (count == 0 || errno != EINTR)
                return; // EIO once the program and its terminal are gone
        }
    });
}

pty_session::~pty_session()
{
    if (pid_ > 0 && exit_micros_ == 0)
        wait_exit(0);
    if (terminal_ >= 0)
        close(terminal_);
    // The drain ends with EIO once the program and its side of the pty are gone.
    if (drain_) {
        // The thread reads master_ until it ends, so the descriptor is closed only after the join.
        drain_->reader.join();
        delete drain_;
        close(master_);
    }
}

void pty_session::type(const std::string &bytes)
{
    for (size_t written = 0; written < bytes.size();) {
        ssize_t count = write(master_, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            return;
        // A write may take only part of the bytes; the next one starts after them.
        written += size_t(count);
    }
}

bool pty_session::wait_exit(int timeout_ms)
{
    uint64_t give_up = monotonic_micros() + uint64_t(timeout_ms) * 1000;
    int status;
    for (;;) {
        // Tried before the deadline is looked at, so a timeout of 0 still collects a program that
        // has already ended.
        pid_t ended = wait4(pid_, &status, WNOHANG, &usage_);
        if (ended == pid_) {
            exit_micros_ = monotonic_micros();
            return true;
        }
        if (monotonic_micros() >= give_up)
            break;
        usleep(100);
    }
    kill(pid_, SIGKILL);
    // This wait may block, as SIGKILL cannot be caught; it fills usage_ for a killed program too.
    wait4(pid_, &status, 0, &usage_);
    exit_micros_ = monotonic_micros();
    return false;
}
