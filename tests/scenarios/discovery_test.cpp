// Finding the card's I/O base address on the simulated bus.
#include <gtest/gtest.h>

#include "pci/pci.h"
#include "platform/sim/sim_card.h"
#include "harness/harness.h"

namespace {

using scenario::power_on;

// One power-on of the simulated card, with the status and address that GetPCICardInfo must give
// for it.
struct discovery_case {
    const char *what;
    std::vector<std::string> options;
    int16_t status;
    uint16_t address;  // what the variable holds afterwards; 0xAAAA: untouched
};

// The first of BAR2 to BAR5 whose low word holds more than the I/O marker supplies the address,
// with the marker removed: E401 gives E400. When none does, the status is still 0 and the stored
// address is 0.
TEST(GetPCICardInfo, FindsTheAddressInBaseAddressRegistersTwoToFive)
{
    const discovery_case cases[] = {
        {"default card", {}, 0, 0xD000},
        {"no PCI BIOS", {"--no-bios"}, 2, 0xAAAA},
        {"card absent", {"--device", "none"}, 3, 0xAAAA},
        {"other device ID", {"--device", "0003"}, 3, 0xAAAA},
        {"BAR2 0, BAR3 I/O", {"--bar", "2=0", "--bar", "3=E401"}, 0, 0xE400},
        {"BAR2 only the I/O marker", {"--bar", "2=1", "--bar", "4=E801"}, 0, 0xE800},
        {"BAR5 the last one read", {"--bar", "2=0", "--bar", "5=EC01"}, 0, 0xEC00},
        {"all four 0", {"--bar", "2=0"}, 0, 0x0000},
        {"BAR0 and BAR1 never read", {"--bar", "0=A001", "--bar", "1=A401", "--bar", "2=0"}, 0, 0x0000},
        {"upper half of the register dropped", {"--bar", "2=0001C001"}, 0, 0xC000},
        {"memory BAR with low half 0 passed over", {"--bar", "2=FEB00000", "--bar", "3=E001"}, 0, 0xE000},
        {"memory BAR with low half set taken", {"--bar", "2=FEB01000"}, 0, 0x1000},
    };
    for (const auto &c : cases) {
        power_on(c.options);
        // The preset tells an untouched variable from a stored 0x0000, which is a valid result
        // with status 0.
        uint16_t address = 0xAAAA;
        EXPECT_EQ(GetPCICardInfo(0x1011, &address), c.status) << c.what;
        EXPECT_EQ(address, c.address) << c.what;
    }
}

TEST(GetPCICardInfo, NoPlaceToStoreIsStatusOne)
{
    power_on({});
    EXPECT_EQ(GetPCICardInfo(0x1011, nullptr), 1);
}

TEST(GetPCICardInfo, TwoCardsWithTheSameIdTheFirstInBusOrderWins)
{
    // The device on bus 2 is handed over first, so the test passes only if the search follows bus
    // order and not the order of the list. The default card with the same ID lies between the two.
    sim_device later = {2, 0x00, 0, 0x6666, 0x1011, 0x118000, {0, 0, 0xB001, 0, 0, 0}};
    sim_device earlier = {0, 0x03, 0, 0x6666, 0x1011, 0x118000, {0, 0, 0xA001, 0, 0, 0}};
    power_on({}, {later, earlier});
    uint16_t address = 0;
    EXPECT_EQ(GetPCICardInfo(0x1011, &address), 0);
    EXPECT_EQ(address, 0xA000);
    // Bus 0, device 3, function 0 packs into 3 << 3 = 0x0018: bus in the high byte, device in bits
    // 7 to 3, function in bits 2 to 0.
    EXPECT_EQ(FindPCIDevice(0x1011), 0x0018);
}

TEST(PciWrappers, ReturnZeroWhenTheBiosReportsAnError)
{
    power_on({"--device", "1121"});
    EXPECT_EQ(IsPCIPresent(), 1);
    EXPECT_EQ(FindPCIDevice(0x1121), 0x0050);
    EXPECT_EQ(FindPCIDevice(0x1011), 0);
    EXPECT_EQ(ReadPCIConfigWord(0x0050, 0), 0x6666);
    EXPECT_EQ(ReadPCIConfigWord(0x0050, 2), 0x1121);
    // Offset 0x0B holds the top byte of the 24-bit class code 118000h, hence 0x11.
    EXPECT_EQ(ReadPCIConfigByte(0x0050, 0x0B), 0x11);
    // The wrapper returns the register as it is, with I/O marker bit 0 still set. GetPCICardInfo
    // is what turns D001 into D000.
    EXPECT_EQ(ReadPCIConfigDWord(0x0050, 0x18), 0xD001u);
    EXPECT_EQ(ReadPCIConfigWord(0x0050, 3), 0) << "odd word offset";
    EXPECT_EQ(ReadPCIConfigDWord(0x0050, 0x1A), 0u) << "unaligned double word";
    EXPECT_EQ(ReadPCIConfigByte(0x0050, 0x100), 0) << "beyond configuration space";
    EXPECT_EQ(ReadPCIConfigByte(0x0050, -1), 0) << "negative offset";

    power_on({"--no-bios"});
    EXPECT_EQ(IsPCIPresent(), 0);
    EXPECT_EQ(FindPCIDevice(0x1011), 0);
    EXPECT_EQ(ReadPCIConfigDWord(0x0050, 0x18), 0u);
}

TEST(PciWrappers, FindPCIClassCodeSeesOnlyTheLowSixteenBits)
{
    // Class 000100h fits in 16 bits, so it can be found. Bus 1, device 2, function 3 gives 0x0100
    // + 0x10 + 3 = 0x0113.
    sim_device old_style = {1, 0x02, 3, 0x1234, 0x5678, 0x000100, {}};
    power_on({}, {old_style});
    EXPECT_EQ(FindPCIClassCode(0x0100), 0x0113);
    EXPECT_EQ(FindPCIClassCode(0x8000), 0) << "the card's class 118000h needs the upper half of ECX";
}

} // namespace
