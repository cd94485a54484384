// What the console and keyboard need from the device the operator sits at:
// the real terminal in the programs, a scripted keyboard in the test harness.
// Key values are those of the PC: a character code, or 0 followed by a scan code.
#pragma once

#include <stdint.h>

// Non-zero when a key value waits. Never blocks.
int terminal_key_waiting(void);

// The next key value without consuming it; only after terminal_key_waiting().
int terminal_peek_key(void);

// Waits for and consumes the next key value; the screen is shown first
// (terminal_before_wait) when it has to wait.
int terminal_read_key(void);

// The one way to ask for a frame: before a wait until wake_micros (now: a
// look at the keys that does not wait). The terminal is sent what changed on
// the screen when the wait would leave it more than a frame behind, and at
// most one frame per frame period otherwise.
void terminal_before_wait(uint64_t wake_micros);

// During a sleep until the given time: takes the keys that come until
// shortly before it, as the PC's keyboard did while a program waited. The
// clock sleeps the rest.
void terminal_take_keys_until(uint64_t micros);

// Sounds the bell at once.
void terminal_bell(void);
