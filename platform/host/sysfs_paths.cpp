#include "platform/host/sysfs_paths.h"

#include <stdio.h>
#include <stdlib.h>

std::string sysfs_bus_pci()
{
    const char *root = getenv("TARNOVELIX_SYSFS");
    return std::string(root && *root ? root : "/sys") + "/bus/pci";
}

std::string sysfs_device_file(const pci_function *fn, const char *attribute)
{
    // The kernel's own name for the function's directory.
    char name[32];
    snprintf(name, sizeof name, "%04x:%02x:%02x.%d", fn->domain, fn->bus, fn->device, fn->function);
    return sysfs_bus_pci() + "/devices/" + name + "/" + attribute;
}
