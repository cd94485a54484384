// The simulated card and the PC bus it sits on.
//
// Electrical model: each of the 64 lines has an output latch, 0 at power-on.
// A line's level is the wired-AND of its latch and whatever is joined to it:
// written 1 it is released and reads what the outside presents, written 0 it
// pulls low. Lines are numbered 0 to 31 for the lower group and 32 to 63 for
// the upper group (upper line k is 32+k).
#pragma once

#include <stdint.h>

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
// read, cut as by open with probability 1/8.
enum sim_fault_kind {
    fault_stuck0,
    fault_stuck1,
    fault_open,
    fault_short,
    fault_driver,
    fault_receiver0,
    fault_receiver1,
    fault_flaky,
};

struct sim_fault {
    sim_fault_kind kind;
    uint8_t line;
    uint8_t other;  // the second line of a short
};

enum {
    sim_lines = 64,
    sim_max_faults = 64,
    sim_max_devices = 16,
    sim_path_size = 4096,
};

struct sim_config {
    bool card_present;
    uint16_t device_id;
    bool no_bios;
    uint32_t bars[6];
    sim_attachment attachment;
    int channel;            // 1 to 4, for a terminal board
    uint16_t photo;         // levels the board's photo inputs present
    sim_fault faults[sim_max_faults];
    int fault_count;
    uint64_t seed;          // of the generator behind flaky faults
    char trace_path[sim_path_size];  // empty: no trace
};

// Another function on the simulated bus, beside the host bridge and the card.
struct sim_device {
    uint8_t bus, device, function;
    uint16_t vendor_id, device_id;
    uint32_t class_code;  // base class, subclass, programming interface
    uint32_t bars[6];
};

// The defaults of the command line.
void sim_card_defaults(sim_config *config);

// Power-on: the bus, the card, its attachment and faults as configured; no
// trace file, no observer (sim_trace.h). The card sits at 00:0a.0 behind a host bridge.
void sim_card_power_on(const sim_config *config);

// Adds a function to the bus of the last power-on, kept in bus order.
// Returns 0, or non-zero when the bus is full.
int sim_card_add_device(const sim_device *device);

// Base address register n (0 to 5) of the card at 00:0a.0 takes a new value, as when
// the card is set up anew between two discoveries.
void sim_card_set_bar(int n, uint32_t value);

// The latch of a card port at a byte offset 0, 2, 4 or 6.
uint16_t sim_card_latch(int offset);
