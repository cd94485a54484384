// Ports through the processor's own in and out instructions, for exactly
// the window's ports (ioperm): the way left to root on x86 when the resource
// file is refused. Built only for x86 (see CMakeLists.txt).
#include "platform/host/port_route.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/io.h>
#include <unistd.h>

static int io_instruction_open(port_window *window, char *why, int why_size)
{
    if (geteuid() != 0)
        return port_route_not_here;
    if (ioperm(window->base, window->size, 1) == 0)
        return 0;
    int error = errno;
    snprintf(why, size_t(why_size), "use ports %04X-%04X: %s", window->base,
             unsigned(window->base + window->size - 1), strerror(error));
    return error;
}

static int io_instruction_read(const port_window *window, uint16_t offset, uint16_t *value, char *, int)
{
    *value = inw(uint16_t(window->base + offset));
    return 0;
}

static int io_instruction_write(const port_window *window, uint16_t offset, uint16_t value, char *, int)
{
    outw(value, uint16_t(window->base + offset));
    return 0;
}

static void io_instruction_close(port_window *window)
{
    ioperm(window->base, window->size, 0);
}

const port_route io_instruction_route = {
    io_instruction_open, io_instruction_read, io_instruction_write, io_instruction_close, port_route_remedy,
};
