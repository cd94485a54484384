// What names a run of the check: the card, where, by whom and when.
#pragma once

#include <stdint.h>

#include <string>

struct card_identity {
    std::string pci_address;  // as the kernel names it, such as "0000:00:0a.0"
    uint16_t vendor_id = 0, device_id = 0;
    uint16_t subsystem_vendor_id = 0, subsystem_id = 0;
    uint8_t revision = 0;
    uint16_t io_base = 0;
};

struct run_identity {
    std::string program;          // "tarnovelix-check" or "tarnovelix-check-sim"
    std::string program_version;  // "1.0.0"
    std::string station;        // --station, or the host name
    std::string operator_name;  // --operator; empty when not given
    std::string serial;         // --serial; empty when not given
    card_identity card;
    int64_t started_us = 0;     // when the check began to drive the card, as wall_clock_us()
    std::string run_id;         // its record's, made once, before the reports
    // What the card is and where it was plugged in; empty when not given.
    std::string part, part_revision, lot;  // --part, --revision, --lot (the work order)
    std::string fixture;                   // --fixture: the loopback connector's name
};
