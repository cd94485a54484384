// Notices when the terminal changes size (SIGWINCH), also while the program
// sleeps in poll: the handler wakes a pipe that the key reader polls too.
#pragma once

void resize_watch_start(void);

// Non-zero once the size has changed since the last resize_watch_clear.
bool resize_watch_pending(void);

// The pipe's reading end: readable while a resize is pending.
int resize_watch_fd(void);

void resize_watch_clear(void);
