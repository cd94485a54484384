// For a program that waits on the terminal and on descriptors of its own at
// once (the station: the keys and its checks' pipes), in one poll, so that
// it sleeps until either has something and never spins.
#pragma once

#include <poll.h>
#include <stddef.h>

// Shows the screen (the frame rule's wait for a key), then waits until a key
// value waits or one of the descriptors has an event, and takes what the
// terminal sent. Each descriptor's revents is filled as poll fills it, and
// left 0 when a key came first. Returns at once when a key already waits.
void terminal_wait_for_key_or(struct pollfd *others, size_t count);

// The size below which the terminal shows a notice instead of the screen;
// 75 columns and 20 rows unless the program asks for more.
void terminal_set_least_size(int columns, int rows);

// How many keys may wait unread (15, as on the PC, unless set; at most 256),
// for input that comes faster than a hand types, as a barcode scanner's.
void terminal_set_type_ahead(size_t keys);

// An escape sequence that is no key becomes a key value FEh, so that a line
// that held one (a paste) is refused rather than taken without it.
void terminal_mark_unknown_sequences(void);
