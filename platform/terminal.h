// What the console and keyboard need from the device the operator sits at:
// the real terminal in the programs, a scripted keyboard in the test harness.
// Key values are those of the PC: a character code, or 0 followed by a scan code.
#pragma once

#include <stdint.h>

// Non-zero when a key value waits. Never blocks.
int terminal_key_waiting(void);

// The next key value without consuming it; only after terminal_key_waiting().
int terminal_peek_key(void);

// Shows the screen, then waits for and consumes the next key value.
int terminal_read_key(void);

// Before a sleep until the given time: shows the screen if the sleep would
// leave it more than a frame behind, then takes the keys that come until
// shortly before that time, as the PC's keyboard did while a program waited.
// The clock sleeps the rest.
void terminal_take_keys_until(uint64_t micros);

// Shows what changed on the screen now (before any wait).
void terminal_refresh(void);

// Shows what changed if the last refresh is older than one frame.
void terminal_refresh_if_due(void);

// Sounds the bell at once.
void terminal_bell(void);
