// The paths of the sysfs tree; no data of its own: the root is read from
// the environment at every call, so that a test may change it.
#include "platform/host/sysfs_paths.h"

#include <stdlib.h>

std::string sysfs_paths_bus_pci()
{
    const char *root = getenv("TARNOVELIX_SYSFS");
    return std::string(root && *root ? root : "/sys") + "/bus/pci";
}

std::string sysfs_paths_device_file(const pci_function *fn, const char *attribute)
{
    char name[32];
    pci_function_name(fn, name, sizeof name);
    return sysfs_paths_bus_pci() + "/devices/" + name + "/" + attribute;
}
