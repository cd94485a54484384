// The processor's own port instructions, for a root process on x86 whose
// access to the card's resource file is refused.
#pragma once

#include <stdint.h>

#if defined(__i386__) || defined(__x86_64__)
#define TARNOVELIX_IO_INSTRUCTIONS 1

// Grants this process exactly ports base to base+count-1. False with errno set
// if the kernel refuses.
bool io_ports_grant(uint16_t base, uint16_t count);
void io_ports_release(uint16_t base, uint16_t count);

uint16_t io_port_read(uint16_t port);
void io_port_write(uint16_t port, uint16_t value);
#endif
