// The simulated card and the PC bus it sits on.
//
// Electrical model: each of the 64 lines has an output latch, 0 at power-on.
// A line's level is the wired-AND of its latch and whatever is joined to it:
// written 1 it is released and reads what the outside presents, written 0 it
// pulls low. Lines are numbered 0 to 31 for the lower group and 32 to 63 for
// the upper group (upper line k is 32+k).
#pragma once

#include <stdint.h>

#include "platform/card_backend.h"

enum sim_attachment {
    attach_loopback,
    attach_none,
    attach_8relay8photo,
    attach_16relay,
    attach_8ssr8logic,
    attach_16photo,
};

// stuck0, stuck1: the line and everything joined to it held at that level (0
// wins). open: the line cut from its attachment. short: two lines joined.
// driver: the line's latch acts as 1 whatever is written. receiver0,
// receiver1: the card reads the line's bit as 0 or 1 whatever its level.
// flaky: the line's contact with its attachment drawn again at every port
// read, cut as by open with probability 1/8. slow: the card reads the line's
// new level only settle_micros after it changes, on either edge; every other
// line settles at once, within the microsecond of the clock.
enum sim_fault_kind {
    fault_stuck0,
    fault_stuck1,
    fault_open,
    fault_short,
    fault_driver,
    fault_receiver0,
    fault_receiver1,
    fault_flaky,
    fault_slow,
};

enum { sim_most_settle_micros = 1000000 };

struct sim_fault {
    sim_fault_kind kind;
    uint8_t line;
    uint8_t other;  // the second line of a short
    uint32_t settle_micros;  // of a slow line, 1 to sim_most_settle_micros
};

enum {
    sim_lines = 64,
    sim_max_faults = 64,
    sim_max_cards = 8,
    sim_max_devices = 16,
    sim_path_size = 4096,
};

// What is one card's own: its base address registers and its faults.
struct sim_card_setup {
    uint32_t bars[6];
    sim_fault faults[sim_max_faults];
    int fault_count;
};

// The simulated PC. Its cards sit at 00:0a.0, 00:0b.0, ... in order, all of
// one device ID, with the same kind of attachment.
struct sim_config {
    bool card_present;
    uint16_t device_id;
    bool no_bios;
    int card_count;         // 1 to sim_max_cards
    sim_card_setup cards[sim_max_cards];  // card K is cards[K - 1]
    sim_attachment attachment;
    int channel;            // 1 to 4, for a terminal board
    uint16_t photo;         // levels the board's photo inputs present
    uint64_t seed;          // of the generator behind flaky faults
    char trace_path[sim_path_size];  // empty: no trace
    bool card_chosen;       // the card search sees the function at chosen_card alone
    pci_function chosen_card;
};

// Another function on the simulated bus, beside the host bridge and the card.
struct sim_device {
    uint8_t bus, device, function;
    uint16_t vendor_id, device_id;
    uint32_t class_code;  // base class, subclass, programming interface
    uint32_t bars[6];
};

// The defaults of the command line: one card, whose register 2 is D001h;
// card K's register 2 is D001h + (K - 1) * 100h, should it be put on the bus.
void sim_card_defaults(sim_config *config);

// Power-on: the bus, the cards, their attachments and faults as configured;
// no trace file, no observer (sim_trace.h). The cards sit behind a host
// bridge at 00:0a.0, 00:0b.0 and on; the card search sees the one chosen
// alone, where one is. Port words go to card 1 until a card's window is
// opened.
void sim_card_power_on(const sim_config *config);

// Adds a function to the bus of the last power-on, kept in bus order: its
// configuration space alone, with no ports behind it.
// Returns 0, or non-zero when the bus is full.
int sim_card_add_device(const sim_device *device);

// Base address register n (0 to 5) of the card at 00:0a.0 takes a new value, as when
// the card is set up anew between two discoveries.
void sim_card_set_bar(int n, uint32_t value);

// The latch of a port of card K (1 to the cards powered on) at a byte offset
// 0, 2, 4 or 6.
uint16_t sim_card_latch(int offset, int card = 1);
