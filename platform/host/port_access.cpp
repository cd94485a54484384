// The card's I/O window, claimed for this program (card_claim.h) and reached
// through the first route that this process may use: the sysfs resourceN
// file, then (where the build has them) the port instructions. The data:
// the open window and the route it was opened by, null while none is open.
#include "platform/card_backend.h"
#include "platform/host/bus_view.h"
#include "platform/host/card_claim.h"
#include "platform/host/port_route.h"
#include "platform/host/sysfs_paths.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// In the order they are tried. A route is tried only when the one before it
// was refused access; the port instructions exist on x86 alone.
const port_route *const routes[] = {
    &resource_file_route,
#ifdef TARNOVELIX_IO_INSTRUCTIONS
    &io_instruction_route,
#endif
};

struct open_window {
    const port_route *route = nullptr;
    port_window ports;
} window;

void port_access_close()
{
    if (window.route)
        window.route->close(&window.ports);
    window = open_window();
}

bool port_access_refused(int error)
{
    return error == EACCES || error == EPERM;
}

// Tries each route until one opens the window; otherwise says what each
// route tried, with the remedy for the last failure.
bool port_access_open(port_window &ports, char *why, int why_size)
{
    std::string failures;
    const char *remedy = "";
    for (const port_route *route : routes) {
        char failure[256];
        int error = route->open(&ports, failure, sizeof failure);
        if (error == 0) {
            window.route = route;
            window.ports = ports;
            return true;
        }
        if (error == port_route_not_here)
            continue;
        failures += (failures.empty() ? "" : ", nor ") + std::string(failure);
        remedy = route->remedy(error);
        if (!port_access_refused(error))
            break;
    }
    snprintf(why, size_t(why_size), "%s%s", failures.c_str(), remedy);
    return false;
}

} // namespace

const char *port_route_remedy(int error)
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

int backend_window_open(const struct pci_function *fn, uint16_t address, uint16_t *base, uint16_t *size,
                        char *why, int why_size)
{
    port_access_close();
    card_register registers[6];
    card_window chosen;
    if (bus_view_registers(fn, registers, why, why_size) != 0 ||
        card_window_choose(registers, address, &chosen, why, why_size) != 0)
        return 1;
    port_window ports;
    ports.file = sysfs_paths_device_file(fn, ("resource" + std::to_string(chosen.index)).c_str());
    ports.base = chosen.base;
    ports.size = chosen.size;
    if (int claim = card_claim_window(fn, ports.file, why, why_size); claim != 0)
        return claim;
    if (!port_access_open(ports, why, why_size))
        return 1;
    *base = ports.base;
    *size = ports.size;
    return 0;
}

void backend_window_close(void)
{
    port_access_close();
    card_claim_release();
}

int backend_port_read(uint16_t offset, uint16_t *value, char *why, int why_size)
{
    return window.route->read(&window.ports, offset, value, why, why_size);
}

int backend_port_write(uint16_t offset, uint16_t value, char *why, int why_size)
{
    return window.route->write(&window.ports, offset, value, why, why_size);
}
