// The menu and the card tests.
#pragma once

#include <stdint.h>

#define ESC 27

// I/O base address of the card, 0 when no usable address was found.
extern uint16_t ioport;

// The family's device IDs, in the order the card search tries them.
enum { card_device_id_count = 3 };
extern const uint16_t card_device_ids[card_device_id_count];

// Looks the card up by its device IDs 1011h, 0003h, 1121h, in that order,
// and stores its I/O base in ioport, the address the port words are then
// confined to. Returns GetPCICardInfo's status.
int16_t findcard(void);

// One loopback step: drives the lower group with x, writes the upper group
// as 1s and reads it back (upper bits 16 to 31 from base+6).
uint32_t loopbackstep(uint32_t x);

// Writes the low n bits of x as "1" and "0", highest bit first.
void dumpbits(uint32_t x, int16_t n);

// What the key check of a test step found.
enum { keycheck_go_on = 0, keycheck_leave = 1 };

// Speed, pause and single-step control, run once per step. c receives the key
// read (0 if none); channel keys '1' to '4' set *ofs when ofs is given.
int keycheck(uint16_t *duration, int16_t *step, int *c, uint16_t *ofs);

// Writes 0 to the four ports, base+0 first.
void zeroports(void);

// Leaving a test: one waiting key, if any, is read and dropped.
void dropwaitingkey(void);

// Writes the help line of a test at the given position.
void helpline(int column, int row, const char *text);

extern const char speedhelp[];
extern const char channelhelp[];

void testtarnovelixloopback(void);
void testtarnovelixoutput(void);
void testtarnovelixinput(void);
void test8relay8photo(void);
void test16relay(void);
void test16photo(void);
