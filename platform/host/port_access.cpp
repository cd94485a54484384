// The card's I/O window: its sysfs resourceN file, through which the kernel
// does the port instructions; for root on x86, the instructions themselves
// when the file is refused.
#include "platform/card_backend.h"
#include "platform/host/io_instructions.h"
#include "platform/host/resource_file.h"
#include "platform/host/sysfs_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

const uint64_t card_window_size = 8;  // four word ports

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

int backend_window_open(const struct pci_function *fn, uint16_t *base, uint16_t *size,
                        char *why, int why_size)
{
    close_window();
    io_bar bar;
    if (find_io_bar(fn, &bar, why, why_size) != 0)
        return 1;
    std::string file = sysfs_device_file(fn, ("resource" + std::to_string(bar.index)).c_str());
    uint64_t length = std::min(bar.length, card_window_size);
    if (bar.start == 0 || length == 0) {
        snprintf(why, size_t(why_size), "base address register %d has no I/O address assigned (%s)",
                 bar.index, file.c_str());
        return 1;
    }
    if (bar.start + length - 1 > 0xFFFF) {
        snprintf(why, size_t(why_size), "I/O window %llX of base address register %d lies above FFFF",
                 static_cast<unsigned long long>(bar.start), bar.index);
        return 1;
    }
    open_window opened;
    opened.file = file;
    opened.base = uint16_t(bar.start);
    opened.size = uint16_t(length);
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
