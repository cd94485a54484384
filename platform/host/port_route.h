// One way for this process to reach the card's ports, behind a small table
// of functions; port_access.cpp tries the routes in order. The data: the
// open window (the resourceN file it came from, its first port and size)
// and what the route that opened it keeps.
#pragma once

#include <stdint.h>

#include <string>

struct port_window {
    std::string file;        // the register's resourceN file
    uint16_t base = 0, size = 0;
    int fd = -1;             // the resource file route's descriptor
};

// A route's open when it cannot serve this process at all (not a failure).
const int port_route_not_here = -1;

struct port_route {
    // Makes the window's ports reachable. Returns 0, port_route_not_here, or
    // the errno of the failure with what failed in why (no remedy).
    int (*open)(port_window *window, char *why, int why_size);
    // A word at a byte offset of the window; 0, or non-zero with a one-line
    // reason and remedy in why.
    int (*read)(const port_window *window, uint16_t offset, uint16_t *value, char *why, int why_size);
    int (*write)(const port_window *window, uint16_t offset, uint16_t value, char *why, int why_size);
    void (*close)(port_window *window);
    // What to do about open's failure with this errno; "" when nothing helps.
    const char *(*remedy)(int error);
};

extern const port_route resource_file_route;
extern const port_route io_instruction_route;  // built only where the processor has them

// The remedy common to every route: lockdown, a card that has gone.
const char *port_route_remedy(int error);
