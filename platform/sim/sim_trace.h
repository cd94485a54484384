// The simulated card's side of its trace: every port access the card sees,
// told to the trace file and the observer (sim.h) as they are set.
#pragma once

#include <stdint.h>

// Power-on: no trace file, no observer.
void sim_trace_reset(void);

// One port access, at its port number in the PC's I/O space.
void sim_trace_access(char op, uint16_t port, uint16_t value);
