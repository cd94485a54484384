// The trace of the simulated card's port accesses. Its lines are held in
// memory between waits and written out before every wait (a system call per
// wait, none per access) and on every way out of the program, signals and
// crashes included; a line is added to what is held only when it is whole,
// so that a signal handler writes whole lines. A regular file is locked for the
// run, so that two runs never mix their lines in it. Its data: the file's
// descriptor and the path as messages show it, the whole lines held since the
// last write, and the observer.
#include "platform/sim/sim_trace.h"

#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/lock_holder.h"
#include "platform/process.h"
#include "platform/sim/sim_options.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct trace_state {
    int fd = -1;                       // -1: no trace file
    char shown_path[80];               // the path as messages show it
    char held[1 << 16];                // whole lines not yet written
    volatile sig_atomic_t held_bytes;     // their length
    volatile sig_atomic_t written_bytes;  // how much of that is in the file already
    bool exit_hooks_registered;
    sim_observer observer;
    void *observer_context;
};

trace_state trace;

enum { longest_line = sizeof "18446744073709551615 W FFFF FFFF\n" };

void close_file()
{
    if (trace.fd >= 0)
        close(trace.fd);
    trace.fd = -1;
    trace.held_bytes = 0;
    trace.written_bytes = 0;
}

// Writes what is held from written_bytes on; returns 0 or errno.
int write_held()
{
    while (trace.written_bytes < trace.held_bytes) {
        ssize_t count = write(trace.fd, trace.held + trace.written_bytes, size_t(trace.held_bytes - trace.written_bytes));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : EIO;
        trace.written_bytes = trace.written_bytes + sig_atomic_t(count);
    }
    trace.held_bytes = 0;
    trace.written_bytes = 0;
    return 0;
}

// The trace on a way out of the program, and what a failure to write it then
// does: the same as before a wait.
void flush_at_exit() { backend_before_wait(); }

void flush_from_signal()
{
    if (trace.fd < 0)
        return;
    int saved_errno = errno;
    write_held();
    errno = saved_errno;
}

char *put_decimal(char *out, uint64_t value)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        *out++ = digits[--count];
    return out;
}

char *put_hex_word(char *out, uint16_t value)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = hex[(value >> shift) & 0xF];
    return out;
}

void hold_line(const sim_access &access)
{
    if (size_t(trace.held_bytes) + longest_line > sizeof trace.held)
        backend_before_wait();  // full: written out now, as before a wait
    char *start = trace.held + trace.held_bytes;
    char *out = put_decimal(start, access.micros);
    *out++ = ' ';
    *out++ = access.op;
    *out++ = ' ';
    out = put_hex_word(out, access.port);
    *out++ = ' ';
    out = put_hex_word(out, access.value);
    *out++ = '\n';
    trace.held_bytes = sig_atomic_t(out - trace.held);  // the line is whole
}

} // namespace

int sim_trace_open(const char *path, char *why, int why_size)
{
    // Not blocking in open: a FIFO that no process reads is refused at once.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO)
            snprintf(why, size_t(why_size), "a FIFO that no process reads");
        else
            snprintf(why, size_t(why_size), "cannot open it to append (%s)", strerror(errno));
        return 1;
    }
    // A regular file is the run's own; a device, pipe or FIFO may be shared
    // on purpose (/dev/null, a terminal, a reader of several runs).
    struct stat file;
    bool regular = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
    if (regular && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char holder[300];
        lock_holder_describe(fd, holder, sizeof holder);
        snprintf(why, size_t(why_size), "another run is writing its trace to it%s%s%s", holder[0] ? " (" : "", holder,
                 holder[0] ? ")" : "");
        close(fd);
        return 1;
    }
    // Other lock errors (a file system without locks) leave it unlocked.
    // Written with blocking writes from now on, as a slow reader asks.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    close_file();
    trace.fd = fd;
    snprintf(trace.shown_path, sizeof trace.shown_path, "%s", shown_argument(path).text());
    if (!trace.exit_hooks_registered) {
        platform_on_exit(flush_at_exit, flush_from_signal);
        trace.exit_hooks_registered = true;
    }
    return 0;
}

int sim_trace_flush(char *why, int why_size)
{
    if (trace.fd < 0 || trace.held_bytes == 0)
        return 0;
    int failure = write_held();
    if (failure == 0)
        return 0;
    snprintf(why, size_t(why_size), "cannot write the trace to '%s' (%s)", trace.shown_path, strerror(failure));
    close_file();
    return 1;
}

void sim_trace_set_observer(sim_observer callback, void *context)
{
    trace.observer = callback;
    trace.observer_context = context;
}

void sim_trace_reset(void)
{
    close_file();
    trace.observer = nullptr;
    trace.observer_context = nullptr;
}

// Unwatched, an access costs no look at the clock.
void sim_trace_access(char op, uint16_t port, uint16_t value)
{
    if (trace.fd >= 0 || trace.observer)
        sim_trace_access_at(clock_micros(), op, port, value);
}

void sim_trace_access_at(uint64_t micros, char op, uint16_t port, uint16_t value)
{
    if (trace.fd < 0 && !trace.observer)
        return;
    sim_access access{micros, op, port, value};
    if (trace.fd >= 0)
        hold_line(access);
    if (trace.observer)
        trace.observer(&access, trace.observer_context);
}

void backend_before_wait(void)
{
    char why[sizeof trace.shown_path + 200];
    if (sim_trace_flush(why, sizeof why) != 0)
        platform_fail("%s", why);
}
