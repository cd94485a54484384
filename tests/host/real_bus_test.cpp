// The bus view of this machine, read only: the same functions as the kernel
// lists in /sys/bus/pci/devices, with its identities and base address
// registers.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "platform/card_backend.h"
#include "platform/host/bus_view.h"

namespace {

namespace fs = std::filesystem;

// Two tests set the backend's answers beside the kernel's own text in sysfs, read here directly,
// so they need no particular card and skip where that directory is absent. The first compares the
// whole list of functions. The second takes each function the scan returns and compares its
// registers with the lines of its resource file.
unsigned read_hex(const fs::path &file)
{
    // A file that cannot be opened leaves this 0. std::hex accepts a 0x in front, so 0x1011 reads
    // as 4113.
    unsigned value = 0;
    std::ifstream(file) >> std::hex >> value;
    return value;
}

using function_id = std::tuple<unsigned, unsigned, unsigned, unsigned, unsigned, unsigned>;

TEST(RealBus, ListsWhatTheKernelListsWithItsIdentities)
{
    unsetenv("TARNOVELIX_SYSFS");
    const fs::path devices = "/sys/bus/pci/devices";
    if (!fs::is_directory(devices))
        GTEST_SKIP() << "this machine shows no PCI bus in " << devices;

    std::vector<function_id> kernel;
    for (const fs::directory_entry &entry : fs::directory_iterator(devices)) {
        unsigned domain, bus, device, function;
        std::string name = entry.path().filename().string();
        ASSERT_EQ(sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function), 4) << name;
        // A domain above FFFF, such as 10000, is left out here, so the counts agree only if the
        // scan leaves it out too.
        if (domain <= 0xFFFF)
            kernel.emplace_back(domain, bus, device, function, read_hex(entry.path() / "vendor"),
                                read_hex(entry.path() / "device"));
    }
    // Directory order is unspecified, so the kernel's side is sorted. The scan's result is not: it
    // must already come by domain, bus, device and function.
    std::sort(kernel.begin(), kernel.end());

    // The spare entry gives a scan that finds one function too many the room to show it.
    std::vector<pci_function> found(kernel.size() + 1);
    ASSERT_EQ(backend_bus_scan(found.data(), int(found.size())), int(kernel.size()));
    found.pop_back();
    std::vector<function_id> listed;
    for (const pci_function &fn : found)
        listed.emplace_back(fn.domain, fn.bus, fn.device, fn.function, fn.vendor_id, fn.device_id);
    EXPECT_EQ(listed, kernel);
}

TEST(RealBus, GivesTheRegistersTwoToFiveAsTheKernelListsThem)
{
    unsetenv("TARNOVELIX_SYSFS");
    const fs::path devices = "/sys/bus/pci/devices";
    if (!fs::is_directory(devices))
        GTEST_SKIP() << "this machine shows no PCI bus in " << devices;
    std::vector<pci_function> found(512);
    int count = std::min(backend_bus_scan(found.data(), int(found.size())), int(found.size()));
    for (int i = 0; i < count; ++i) {
        char name[32];
        pci_function_name(&found[i], name, sizeof name);
        SCOPED_TRACE(name);
        card_register registers[6];
        char why[256] = "";
        ASSERT_EQ(bus_view_registers(&found[i], registers, why, sizeof why), 0) << why;
        std::ifstream resource(devices / name / "resource");
        for (int n = 0; n <= 5; ++n) {
            unsigned long long start = 0, end = 0, flags = 0;
            resource >> std::hex >> start >> end >> flags;
            if (n < 2)
                continue;
            EXPECT_EQ(registers[n].io, (flags & 0x100) != 0) << n;
            EXPECT_EQ(registers[n].start, start) << n;
            // The end is inclusive: D000 to D007 is 8 ports, while an unused line of zeros must
            // give 0, not 1.
            EXPECT_EQ(registers[n].size, end > start ? end - start + 1 : 0) << n;
        }
    }
}

} // namespace
