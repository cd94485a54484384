// Where the kernel's view of the PCI bus is read from: /sys, or the tree that
// TARNOVELIX_SYSFS names (a fake one in tests).
#pragma once

#include "platform/card_backend.h"

#include <string>

std::string sysfs_paths_bus_pci();

// The file attribute of the function's directory under devices/.
std::string sysfs_paths_device_file(const pci_function *fn, const char *attribute);
