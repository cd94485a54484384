// A sysfs tree in a temporary directory, laid out as the kernel lays out /sys
// for PCI; TARNOVELIX_SYSFS points at it while it exists.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct resource_line {
    uint64_t start, end, flags;
};

const uint64_t ioresource_io = 0x100;
const uint64_t ioresource_mem = 0x200;

struct fake_function {
    std::string name;  // as the kernel names it, such as "0000:00:0a.0"
    uint16_t vendor, device;
    std::vector<resource_line> bars;  // BAR 0 first
    int config_size = 64;  // what a reader other than root sees
};

class fake_sysfs {
public:
    fake_sysfs();
    ~fake_sysfs();
    fake_sysfs(const fake_sysfs &) = delete;
    fake_sysfs &operator=(const fake_sysfs &) = delete;

    // Its directory under devices/pciDDDD:BB, linked from bus/pci/devices,
    // with the identity files, config, resource and a resourceN file of the
    // window's length for each I/O BAR. Returns the directory.
    std::string add(const fake_function &fn);

    const std::string root;
};

// The same in a tree of the caller's that outlives this process (see
// fake_sysfs_tool.cpp, through which the Python tests make theirs).
std::string add_fake_function(const std::string &root, const fake_function &fn);

// For the permission tests: this process becomes the user nobody, in the
// group nogroup alone. False if it cannot (it is not root).
bool give_up_root();
