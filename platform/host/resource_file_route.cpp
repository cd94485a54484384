// Ports through the window's sysfs resourceN file: pread and pwrite of 2
// bytes at the port's offset, the kernel doing the port instruction. No root
// is needed once the udev rule gives the file to the user's group.
#include "platform/host/port_route.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int resource_file_open(port_window *window, char *why, int why_size)
{
    window->fd = open(window->file.c_str(), O_RDWR | O_CLOEXEC);
    if (window->fd >= 0)
        return 0;
    // Saved at once, since snprintf and strerror may change errno. The caller acts on this value:
    // EACCES or EPERM lets it try the next route, another errno ends the attempt.
    int error = errno;
    snprintf(why, size_t(why_size), "cannot open %s: %s", window->file.c_str(), strerror(error));
    return error;
}

static int resource_file_failed(const port_window *window, const char *verb, uint16_t offset, ssize_t moved,
                                char *why, int why_size)
{
    // Only a negative result sets errno; a short count leaves it meaningless, so that case reports
    // the byte count instead.
    if (moved < 0)
        snprintf(why, size_t(why_size), "%s offset %u of %s failed: %s%s", verb, offset, window->file.c_str(),
                 strerror(errno), port_route_remedy(errno));
    else
        snprintf(why, size_t(why_size), "%s offset %u of %s moved %zd of 2 bytes: the window ends there", verb,
                 offset, window->file.c_str(), moved);
    return 1;
}

static int resource_file_read(const port_window *window, uint16_t offset, uint16_t *value, char *why,
                              int why_size)
{
    uint16_t word;
    ssize_t moved = pread(window->fd, &word, sizeof word, offset);
    // The -1 of a failed pread converts to a huge unsigned number in this comparison, so it
    // differs from 2 just as a short count does. The caller's value is left untouched in both
    // cases.
    if (moved != sizeof word)
        return resource_file_failed(window, "reading", offset, moved, why, why_size);
    *value = word;
    return 0;
}

static int resource_file_write(const port_window *window, uint16_t offset, uint16_t value, char *why,
                               int why_size)
{
    ssize_t moved = pwrite(window->fd, &value, sizeof value, offset);
    if (moved != sizeof value)
        return resource_file_failed(window, "writing", offset, moved, why, why_size);
    return 0;
}

static void resource_file_close(port_window *window)
{
    if (window->fd >= 0)
        close(window->fd);
    // A second close then does nothing, instead of closing another file that has since been given
    // the same number.
    window->fd = -1;
}

static const char *resource_file_remedy(int error)
{
    // EPERM is caught here first, so a failed open never gets the lockdown text of
    // port_route_remedy; a failed read or write still can.
    if (error == EACCES || error == EPERM)
        return "; install the udev rule 60-tarnovelix.rules, add the user to the group tarnovelix"
               " and log in again, or run as root";
    return port_route_remedy(error);
}

const port_route resource_file_route = {
    resource_file_open, resource_file_read, resource_file_write, resource_file_close, resource_file_remedy,
};
