// The trace of the simulated card's port accesses: the file it is appended
// to (a line "MICROS OP PORT VALUE" per access) and the observer, if any.
#include "platform/clock.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_trace.h"

#include <errno.h>
#include <stdio.h>

namespace {

struct trace_state {
    FILE *file;  // null: no trace file
    sim_observer observer;
    void *observer_context;
};

trace_state trace;

} // namespace

void sim_trace_reset(void)
{
    if (trace.file)
        fclose(trace.file);
    trace = trace_state{};
}

// Unwatched, an access costs no look at the clock.
void sim_trace_access(char op, uint16_t port, uint16_t value)
{
    if (!trace.file && !trace.observer)
        return;
    sim_access access{clock_micros(), op, port, value};
    if (trace.file) {
        fprintf(trace.file, "%llu %c %04X %04X\n", (unsigned long long)access.micros, op, access.port, value);
        fflush(trace.file);
    }
    if (trace.observer)
        trace.observer(&access, trace.observer_context);
}

int sim_open_trace(const char *path)
{
    FILE *file = fopen(path, "a");
    if (!file)
        return errno;
    if (trace.file)
        fclose(trace.file);
    trace.file = file;
    return 0;
}

void sim_set_observer(sim_observer callback, void *context)
{
    trace.observer = callback;
    trace.observer_context = context;
}
