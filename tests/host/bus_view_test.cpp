// The bus view on a fake sysfs tree: what is listed, in which order, and what
// configuration space reads give.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/card_backend.h"
#include "tests/host/fake_sysfs.h"

namespace {

const resource_line card_window = {0xD000, 0xD007, ioresource_io | 0x40000};
const resource_line memory_bar = {0xFEB00000, 0xFEB00FFF, ioresource_mem | 0x40000};

class BusView : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so each one starts with an empty tree
    // and nothing added by one test shows in the next.
    fake_sysfs sysfs;
};

TEST_F(BusView, ListsFunctionsInDomainBusDeviceFunctionOrder)
{
    // Added out of order; readdir gives them in no particular order either.
    sysfs.add({"0000:01:00.1", 0x6666, 0x0003, {}});
    sysfs.add({"0001:00:00.0", 0x6666, 0x1121, {}});
    // The empty entry is an all-zero register that keeps its place: memory_bar is register 0,
    // card_window register 2. Leaving it out would move the I/O window to register 1.
    sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {memory_bar, {}, card_window}});
    sysfs.add({"0000:01:00.0", 0x8086, 0x1234, {}});
    sysfs.add({"0000:00:02.0", 0x1af4, 0x1042, {}});

    pci_function found[8];
    ASSERT_EQ(backend_bus_scan(found, 8), 5);
    // The order compares domain first, then bus, device and function, so 0001:00:00.0 comes last
    // although its bus and device are the lowest of all.
    const pci_function expected[] = {
        {0, 0x00, 0x02, 0, 0x1af4, 0x1042},
        {0, 0x00, 0x0a, 0, 0x6666, 0x1011},
        {0, 0x01, 0x00, 0, 0x8086, 0x1234},
        {0, 0x01, 0x00, 1, 0x6666, 0x0003},
        {1, 0x00, 0x00, 0, 0x6666, 0x1121},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].domain, expected[i].domain);
        EXPECT_EQ(found[i].bus, expected[i].bus);
        EXPECT_EQ(found[i].device, expected[i].device);
        EXPECT_EQ(found[i].function, expected[i].function);
        EXPECT_EQ(found[i].vendor_id, expected[i].vendor_id);
        EXPECT_EQ(found[i].device_id, expected[i].device_id);
    }
}

// The functions are added as devices 3, 1, 2 and two are asked for. Getting 1 and 2 back shows
// that the cut to max comes after the sorting, while the return value still counts all three.
TEST_F(BusView, FillsAtMostMaxButCountsAll)
{
    sysfs.add({"0000:00:03.0", 0x6666, 0x1011, {}});
    sysfs.add({"0000:00:01.0", 0x6666, 0x0003, {}});
    sysfs.add({"0000:00:02.0", 0x6666, 0x1121, {}});
    pci_function found[3] = {};
    // A marker just past the two entries offered: it changes if the scan writes beyond max.
    found[2].vendor_id = 0xBEEF;
    EXPECT_EQ(backend_bus_scan(found, 2), 3);
    EXPECT_EQ(found[0].device, 1);
    EXPECT_EQ(found[1].device, 2);
    EXPECT_EQ(found[2].vendor_id, 0xBEEF);
    // With a max of 0 the call serves as a pure count and needs no array.
    EXPECT_EQ(backend_bus_scan(nullptr, 0), 3);
}

TEST_F(BusView, LeavesOutDomainsWiderThanSixteenBits)
{
    // A domain such as Intel VMD's 10000 must not turn into domain 0.
    sysfs.add({"10000:00:0a.0", 0x6666, 0x1011, {card_window}});
    sysfs.add({"0000:00:1f.0", 0x8086, 0x7000, {}});
    pci_function found[4];
    ASSERT_EQ(backend_bus_scan(found, 4), 1);
    EXPECT_EQ(found[0].device, 0x1f);
}

TEST_F(BusView, PassesOverAFunctionThatLeftDuringTheScan)
{
    sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {card_window}});
    std::string gone = sysfs.add({"0000:00:0b.0", 0x6666, 0x1011, {card_window}});
    // The link in bus/pci/devices stays, so the name is still listed but its identity can no
    // longer be read. The scan has to drop that entry alone and neither fail nor count it.
    std::filesystem::remove(gone + "/vendor");
    pci_function found[4];
    ASSERT_EQ(backend_bus_scan(found, 4), 1);
    EXPECT_EQ(found[0].device, 0x0a);
}

TEST_F(BusView, NoBusWithoutItsSysfsDirectory)
{
    EXPECT_TRUE(backend_pci_available());
    std::filesystem::remove_all(sysfs.root + "/bus");
    EXPECT_FALSE(backend_pci_available());
    // A missing bus gives a count of 0, the same as a bus without functions; backend_pci_available
    // is what tells that it is missing.
    EXPECT_EQ(backend_bus_scan(nullptr, 0), 0);
}

// One read of the card's configuration space. The value is compared only when readable is true;
// the failing cases carry 0 as a filler.
struct config_case {
    int offset, width;
    bool readable;
    uint32_t value;
};

// googletest finds this by argument-dependent lookup and uses it to name the case in a failure, in
// place of a dump of the struct's bytes.
void PrintTo(const config_case &c, std::ostream *out)
{
    *out << c.width << " bytes at " << c.offset;
}

class ConfigRead : public BusView, public ::testing::WithParamInterface<config_case> {};

TEST_P(ConfigRead, GivesLittleEndianValuesOrFails)
{
    sysfs.add({"0001:02:0a.0", 0x6666, 0x1011, {memory_bar, {}, card_window}});
    const pci_function card = {1, 0x02, 0x0a, 0, 0x6666, 0x1011};
    const config_case &c = GetParam();
    // A pattern that none of the cases expects, so that a failed read can be shown to leave the
    // caller's variable as it was.
    uint32_t value = 0xA5A5A5A5;
    int status = backend_config_read(&card, c.offset, c.width, &value);
    if (c.readable) {
        ASSERT_EQ(status, 0);
        EXPECT_EQ(value, c.value);
    } else {
        EXPECT_NE(status, 0);
        EXPECT_EQ(value, 0xA5A5A5A5u);
    }
}

// The expected values follow from config_space. Register 2 lies at 0x10 + 4 * 2 = 0x18 and holds
// D000 with the I/O bit set, so the four bytes give D001 and the single byte at 0x19 gives D0. The
// read at 0x3C ends exactly at byte 64, while the one at 0x3E would need bytes up to 0x41 and must
// fail whole instead of returning a part.
INSTANTIATE_TEST_SUITE_P(
    CardConfigSpace, ConfigRead,
    ::testing::Values(config_case{0x00, 4, true, 0x10116666},
                      config_case{0x02, 2, true, 0x1011},
                      config_case{0x0B, 1, true, 0x11},
                      config_case{0x10, 4, true, 0xFEB00000},
                      config_case{0x18, 4, true, 0x0000D001},
                      config_case{0x19, 1, true, 0xD0},
                      config_case{0x24, 4, true, 0},
                      config_case{0x3C, 4, true, 0},
                      // Beyond the 64 bytes that sysfs shows a user other than root.
                      config_case{0x40, 4, false, 0},
                      config_case{0x3E, 4, false, 0},
                      config_case{0x00, 3, false, 0},
                      config_case{-4, 4, false, 0}));

TEST_F(BusView, ConfigReadOfAnAbsentFunctionFails)
{
    sysfs.add({"0000:00:0a.0", 0x6666, 0x1011, {card_window}});
    // The identity equals that of the function present and only the device number differs, so the
    // read must go by address and not by vendor and device.
    const pci_function absent = {0, 0x00, 0x0b, 0, 0x6666, 0x1011};
    uint32_t value;
    EXPECT_NE(backend_config_read(&absent, 0, 4, &value), 0);
}

} // namespace
