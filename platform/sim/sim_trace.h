// The trace of the simulated card's port accesses: a line per access,
// "MICROS OP PORT VALUE" (microseconds since the program started, R or W,
// the port and the word in hex), appended to a file, and an observer that a
// test may set.
#pragma once

#include <stdint.h>

struct sim_access {
    uint64_t micros;
    char op;  // 'R' or 'W'
    uint16_t port;
    uint16_t value;
};

// Appends the trace to this file from now on, holding it for the whole run
// against any other run that would write to it. Returns 0, or non-zero with
// the reason in why (one line, without the path).
int sim_trace_open(const char *path, char *why, int why_size);

// Writes the lines held since the last wait. Returns 0, or non-zero with a
// one-line reason naming the file in why; the trace is then closed.
int sim_trace_flush(char *why, int why_size);

// Called for every port access the card sees, after its trace line.
typedef void (*sim_observer)(const sim_access *access, void *context);
void sim_trace_set_observer(sim_observer observer, void *context);

// ---- for the card (sim_card.cpp) -------------------------------------------
// Power-on: the file is closed, lines still held dropped, the observer forgotten.
void sim_trace_reset(void);

// One port access, at its port number in the PC's I/O space.
void sim_trace_access(char op, uint16_t port, uint16_t value);
// The same at a time the card has read from the clock for the access itself.
void sim_trace_access_at(uint64_t micros, char op, uint16_t port, uint16_t value);
