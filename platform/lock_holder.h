// Who holds the exclusive flock on a file that names what a run holds (the
// card's I/O window file, a trace file), for the line that refuses a second run.
#pragma once

// "process 1234 (tarnovelix-check-sim)" into out, from /proc/locks and the
// process's command line; "" when it cannot be told (no /proc, another PID
// namespace). fd is open on the locked file.
void lock_holder_describe(int fd, char *out, int out_size);
