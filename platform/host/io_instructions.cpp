/*
 * Thin wrappers over ioperm, inw and outw; ports must be granted before they are read or written,
 * else the instruction faults.
 */
#include "platform/host/io_instructions.h"

#ifdef TARNOVELIX_IO_INSTRUCTIONS
#include <sys/io.h>

bool io_ports_grant(uint16_t base, uint16_t count)
{
    return ioperm(base, count, 1) == 0;
}

void io_ports_release(uint16_t base, uint16_t count)
{
    ioperm(base, count, 0);
}

uint16_t io_port_read(uint16_t port)
{
    return inw(port);
}

void io_port_write(uint16_t port, uint16_t value)
{
    outw(value, port);
}
#endif
