/*
 * Finds a card's I/O window by parsing its sysfs resource file, one line per register, and
 * stopping at the first line flagged as I/O space.
 */
#include "platform/host/resource_file.h"
#include "platform/host/sysfs_paths.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

namespace {

const unsigned long long ioresource_io = 0x100;
const int bar_count = 6;  // the lines after them are the ROM and bridge windows

} // namespace

int find_io_bar(const pci_function *fn, io_bar *bar, char *why, int why_size)
{
    std::string path = sysfs_device_file(fn, "resource");
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "re"), fclose);
    if (!file) {
        snprintf(why, size_t(why_size), "cannot read %s: %s", path.c_str(), strerror(errno));
        return 1;
    }
    char line[128];
    // A file with fewer than six lines ends the loop early and gets the same "no I/O window"
    // reason.
    for (int index = 0; index < bar_count && fgets(line, sizeof line, file.get()); ++index) {
        unsigned long long start, end, flags;
        if (sscanf(line, "%llx %llx %llx", &start, &end, &flags) != 3) {
            snprintf(why, size_t(why_size), "cannot parse line %d of %s", index + 1, path.c_str());
            return 1;
        }
        // The end address is inclusive: start 0xd000 and end 0xd0ff give length 0x100. An end
        // below start gives 0, not a wrapped number.
        if (flags & ioresource_io) {
            *bar = {index, start, end >= start ? end - start + 1 : 0};
            return 0;
        }
    }
    snprintf(why, size_t(why_size), "no I/O window: %s lists no base address register in I/O space",
             path.c_str());
    return 1;
}
