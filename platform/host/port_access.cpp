// The card's I/O window: its sysfs resourceN file, through which the kernel
// does the port instructions; for root on x86, the instructions themselves
// when the file is refused.
#include "platform/card_backend.h"
#include "platform/host/io_instructions.h"
#include "platform/host/bus_view.h"
#include "platform/host/sysfs_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

enum class route { closed, resource_file, io_instructions };

struct open_window {
    route via = route::closed;
    int fd = -1;
    std::string file;
    uint16_t base = 0, size = 0;
} window;

void close_window()
{
    if (window.fd >= 0)
        close(window.fd);
#ifdef TARNOVELIX_IO_INSTRUCTIONS
    if (window.via == route::io_instructions)
        io_ports_release(window.base, window.size);
#endif
    window = open_window();
}

const char *permission_remedy =
    "; install the udev rule 60-tarnovelix.rules, add the user to the group tarnovelix"
    " and log in again, or run as root";

const char *remedy_for(int error)
{
    switch (error) {
    case EPERM:
        return "; the kernel forbids port access (lockdown, as under Secure Boot)";
    case ENODEV:
    case ENXIO:
    case ENOENT:
        return "; check that the card is still installed";
    default:
        return "";
    }
}

int transfer_failed(const char *verb, uint16_t offset, ssize_t moved, char *why, int why_size)
{
    if (moved < 0)
        snprintf(why, size_t(why_size), "%s offset %u of %s failed: %s%s", verb, offset,
                 window.file.c_str(), strerror(errno), remedy_for(errno));
    else
        snprintf(why, size_t(why_size), "%s offset %u of %s moved %zd of 2 bytes: the window ends there",
                 verb, offset, window.file.c_str(), moved);
    return 1;
}

// The window's resource file cannot be opened. Root on x86 may still use the
// port instructions when only the file's mode stands in the way.
bool fall_back(open_window &opened, int error, char *why, int why_size)
{
    bool refused = error == EACCES || error == EPERM;
#ifdef TARNOVELIX_IO_INSTRUCTIONS
    if (refused && geteuid() == 0) {
        if (io_ports_grant(opened.base, opened.size)) {
            opened.via = route::io_instructions;
            return true;
        }
        snprintf(why, size_t(why_size), "cannot open %s (%s), nor use ports %04X-%04X: %s%s",
                 opened.file.c_str(), strerror(error), opened.base,
                 unsigned(opened.base + opened.size - 1), strerror(errno), remedy_for(errno));
        return false;
    }
#endif
    snprintf(why, size_t(why_size), "cannot open %s: %s%s", opened.file.c_str(), strerror(error),
             refused ? permission_remedy : remedy_for(error));
    return false;
}

} // namespace

int backend_window_open(const struct pci_function *fn, uint16_t address, uint16_t *base, uint16_t *size,
                        char *why, int why_size)
{
    close_window();
    card_register registers[6];
    card_window chosen;
    if (bus_view_registers(fn, registers, why, why_size) != 0 ||
        card_window_choose(registers, address, &chosen, why, why_size) != 0)
        return 1;
    std::string file = sysfs_device_file(fn, ("resource" + std::to_string(chosen.index)).c_str());
    open_window opened;
    opened.file = file;
    opened.base = chosen.base;
    opened.size = chosen.size;
    opened.fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (opened.fd >= 0)
        opened.via = route::resource_file;
    else if (!fall_back(opened, errno, why, why_size))
        return 1;
    window = opened;
    *base = window.base;
    *size = window.size;
    return 0;
}

int backend_port_read(uint16_t offset, uint16_t *value, char *why, int why_size)
{
#ifdef TARNOVELIX_IO_INSTRUCTIONS
    if (window.via == route::io_instructions) {
        *value = io_port_read(uint16_t(window.base + offset));
        return 0;
    }
#endif
    uint16_t word;
    ssize_t moved = pread(window.fd, &word, sizeof word, offset);
    if (moved != sizeof word)
        return transfer_failed("reading", offset, moved, why, why_size);
    *value = word;
    return 0;
}

int backend_port_write(uint16_t offset, uint16_t value, char *why, int why_size)
{
#ifdef TARNOVELIX_IO_INSTRUCTIONS
    if (window.via == route::io_instructions) {
        io_port_write(uint16_t(window.base + offset), value);
        return 0;
    }
#endif
    ssize_t moved = pwrite(window.fd, &value, sizeof value, offset);
    if (moved != sizeof value)
        return transfer_failed("writing", offset, moved, why, why_size);
    return 0;
}
