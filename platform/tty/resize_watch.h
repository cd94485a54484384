// Notices when the terminal changes size (SIGWINCH) or the program goes on
// after it was stopped (SIGCONT), when the terminal may have changed in any
// way, also while the program sleeps in poll: the handlers wake a pipe that
// the key reader polls too.
#pragma once

// Also gives the terminal back on SIGTSTP before the program stops (unless
// the program was started with it ignored).
void resize_watch_start(void);

// Non-zero once the size has changed, or the program was continued, since
// the last resize_watch_clear.
bool resize_watch_pending(void);

// What SIGCONT notes, for a signal handler that knows the program goes on.
void resize_watch_note_continue(void);

// Non-zero once the program was continued since the last resize_watch_clear.
bool resize_watch_continued(void);

// The pipe's reading end: readable while a resize is pending.
int resize_watch_fd(void);

void resize_watch_clear(void);
