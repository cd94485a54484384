// The PCI bus as the kernel reports it, through libpci's sysfs method, so
// that a fake sysfs tree can stand in for the real one. The data: one libpci
// session on the sysfs tree it was opened for, kept until that tree changes
// or a scan starts afresh, and where a libpci error returns to.
#include "platform/card_backend.h"
#include "platform/host/bus_view.h"
#include "platform/host/sysfs_paths.h"

#include <setjmp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

namespace {

struct libpci_session {
    pci_access *access;
    std::string path;
    jmp_buf on_error;
} session;

// libpci's error handler must not return, and by default it ends the
// process; a device that disappears mid-scan must not end the program. The
// GNU attribute, since libpci's pointer type carries that one.
__attribute__((noreturn)) void bus_view_libpci_error(char *, ...)
{
    longjmp(session.on_error, 1);
}

// Its warnings would land on the operator's screen; the failed read they
// accompany is reported as a failure anyway.
void bus_view_libpci_quiet(char *, ...) {}

// Runs a libpci call; false if libpci reported an error. The call must leave
// nothing to destroy behind it, since an error skips its frames.
template <typename Call>
bool bus_view_guarded(Call call)
{
    if (setjmp(session.on_error) != 0)
        return false;
    call();
    return true;
}

void bus_view_end_session()
{
    if (session.access)
        pci_cleanup(session.access);
    session.access = nullptr;
}

pci_access *bus_view_current_session()
{
    std::string path = sysfs_paths_bus_pci();
    if (session.access && path == session.path)
        return session.access;
    bus_view_end_session();
    pci_access *libpci = pci_alloc();
    libpci->method = PCI_ACCESS_SYS_BUS_PCI;
    libpci->error = bus_view_libpci_error;
    libpci->warning = bus_view_libpci_quiet;
    libpci->debug = bus_view_libpci_quiet;
    char parameter[] = "sysfs.path";
    pci_set_param(libpci, parameter, path.data());
    if (!bus_view_guarded([libpci] { pci_init(libpci); })) {
        pci_cleanup(libpci);
        return nullptr;
    }
    session.access = libpci;
    session.path = path;
    return session.access;
}

bool bus_view_in_order(const pci_function &a, const pci_function &b)
{
    return std::tie(a.domain, a.bus, a.device, a.function) <
           std::tie(b.domain, b.bus, b.device, b.function);
}

} // namespace

int backend_pci_available(void)
{
    return access((sysfs_paths_bus_pci() + "/devices").c_str(), R_OK | X_OK) == 0;
}

int backend_bus_scan(struct pci_function *out, int max)
{
    bus_view_end_session();  // libpci scans a bus only once per session
    pci_access *libpci = bus_view_current_session();
    if (!libpci || !bus_view_guarded([libpci] { pci_scan_bus(libpci); }))
        return 0;
    std::vector<pci_function> found;
    for (pci_dev *dev = libpci->devices; dev; dev = dev->next) {
        // Wider domains (such as those behind Intel VMD) would alias a
        // domain that fits in 16 bits.
        if (dev->domain < 0 || dev->domain > 0xFFFF)
            continue;
        // A function whose identity cannot be read has left the bus since
        // its directory was listed.
        if (!bus_view_guarded([dev] { pci_fill_info(dev, PCI_FILL_IDENT); }))
            continue;
        found.push_back({uint16_t(dev->domain), dev->bus, dev->dev, dev->func,
                         dev->vendor_id, dev->device_id});
    }
    std::sort(found.begin(), found.end(), bus_view_in_order);
    int total = int(found.size());
    std::copy_n(found.begin(), std::min(std::max(max, 0), total), out);
    return total;
}

int backend_config_read(const struct pci_function *fn, int offset, int width, uint32_t *value)
{
    if ((width != 1 && width != 2 && width != 4) || offset < 0)
        return 1;
    pci_access *libpci = bus_view_current_session();
    if (!libpci)
        return 1;
    pci_dev *dev = pci_get_dev(libpci, fn->domain, fn->bus, fn->device, fn->function);
    uint8_t bytes[4] = {};
    bool read = false;
    bus_view_guarded([&] { read = pci_read_block(dev, offset, bytes, width) == 1; });
    pci_free_dev(dev);
    if (!read)
        return 1;
    *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
             uint32_t(bytes[3]) << 24;
    return 0;
}

int bus_view_registers(const pci_function *fn, card_register registers[6], char *why, int why_size)
{
    const int wanted = PCI_FILL_BASES | PCI_FILL_SIZES | PCI_FILL_IO_FLAGS;
    pci_access *libpci = bus_view_current_session();
    pci_dev *dev = libpci ? pci_get_dev(libpci, fn->domain, fn->bus, fn->device, fn->function) : nullptr;
    int known = 0;
    if (dev)
        bus_view_guarded([&] { known = pci_fill_info(dev, wanted); });
    if ((known & wanted) != wanted) {
        if (dev)
            pci_free_dev(dev);
        snprintf(why, size_t(why_size), "cannot read the card's base address registers from %s",
                 sysfs_paths_device_file(fn, "resource").c_str());
        return 1;
    }
    for (int n = 0; n < 6; ++n)
        registers[n] = card_register{};
    for (int n = 2; n <= 5; ++n) {
        bool io = (dev->flags[n] & PCI_IORESOURCE_IO) != 0;
        pciaddr_t value = dev->base_addr[n];
        registers[n] = {io, value & (io ? PCI_ADDR_IO_MASK : PCI_ADDR_MEM_MASK), dev->size[n], value};
    }
    pci_free_dev(dev);
    return 0;
}
