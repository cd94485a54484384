// Interrupt 1Ah as the PCI BIOS answers it, register by register.
#include <gtest/gtest.h>

#include <random>

#include "platform/platform.h"
#include "platform/sim/sim_card.h"

namespace {

class PciBios : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_config config;
        sim_card_defaults(&config);
        sim_card_power_on(&config);
        // This card has the same IDs as the default one but sits at the far end of bus 3. It gives
        // the index search a second match and makes 3 the last bus number.
        sim_device second = {3, 0x1F, 7, 0x6666, 0x1011, 0x118000, {0, 0, 0xB001, 0, 0, 0}};
        sim_card_add_device(&second);
    }

    // Registers not passed are zero, and one image serves as both input and output, so the result
    // also holds whatever the call left unchanged.
    REGS call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0, uint16_t di = 0)
    {
        REGS r = {};
        r.x.ax = ax;
        r.x.bx = bx;
        r.x.cx = cx;
        r.x.dx = dx;
        r.x.si = si;
        r.x.di = di;
        int86(0x1A, &r, &r);
        return r;
    }
};

TEST_F(PciBios, InstallationCheckGivesSignatureVersionAndLastBus)
{
    REGS r = call(0xB101);
    EXPECT_EQ(r.h.ah, 0);
    EXPECT_EQ(r.h.al, 0x01);
    EXPECT_EQ(r.x.bx, 0x0210);
    EXPECT_EQ(r.h.cl, 3);
    // The signature is "PCI " in EDX. The 16-bit image shows only its low half, 'P' (50h) in the
    // low byte and 'C' (43h) in the high byte.
    EXPECT_EQ(r.x.dx, 0x4350);
    EXPECT_EQ(r.x.cflag, 0);
    // Bit 0 of the flags is the carry, which must agree with cflag.
    EXPECT_EQ(r.x.flags & 1, 0);
}

TEST_F(PciBios, FindDeviceByIndexInBusOrder)
{
    REGS first = call(0xB102, 0, 0x1011, 0x6666, 0);
    EXPECT_EQ(first.h.ah, 0);
    EXPECT_EQ(first.x.bx, 0x0050);
    REGS second = call(0xB102, 0, 0x1011, 0x6666, 1);
    EXPECT_EQ(second.h.ah, 0);
    // Bus 3, device 31, function 7 packs to 0x0300 + 0xF8 + 7 = 0x03FF.
    EXPECT_EQ(second.x.bx, 0x03FF);
    REGS none = call(0xB102, 0, 0x1011, 0x6666, 2);
    EXPECT_EQ(none.h.ah, 0x86);
    EXPECT_EQ(none.x.cflag, 1);
    EXPECT_EQ(none.x.flags & 1, 1);
    // Vendor FFFF is what an empty slot reads, so it is refused as a bad vendor (83h) and not
    // reported as not found (86h).
    EXPECT_EQ(call(0xB102, 0, 0x1011, 0xFFFF, 0).h.ah, 0x83);
}

TEST_F(PciBios, ConfigurationReadsCheckTheRegisterNumber)
{
    struct {
        // Functions 08h, 09h and 0Ah read a byte, a word and a double word. The offset in DI must
        // be a multiple of that size and below 100h, or the status is 87h: FCh is the last double
        // word, and 1Ah is not aligned for one.
        uint16_t ax, di;
        uint8_t status;
        uint16_t cx;
    } cases[] = {
        {0xB108, 0x00, 0x00, 0x0066}, {0xB108, 0x0B, 0x00, 0x0011}, {0xB108, 0xFF, 0x00, 0x0000},
        {0xB108, 0x100, 0x87, 0}, {0xB109, 0x02, 0x00, 0x1011}, {0xB109, 0x01, 0x87, 0},
        {0xB10A, 0x18, 0x00, 0xD001}, {0xB10A, 0x1A, 0x87, 0}, {0xB10A, 0xFC, 0x00, 0x0000},
    };
    for (const auto &c : cases) {
        REGS r = call(c.ax, 0x0050, 0, 0, 0, c.di);
        EXPECT_EQ(r.h.ah, c.status) << std::hex << c.ax << " " << c.di;
        if (c.status == 0) {
            EXPECT_EQ(r.x.cx, c.cx) << std::hex << c.ax << " " << c.di;
        }
    }
}

TEST_F(PciBios, AnAbsentFunctionReadsAllOnes)
{
    // BX 0x0108 means bus 1, device 1, where nothing is installed. The read still succeeds, and
    // only the all-ones value tells that no function is there.
    REGS r = call(0xB109, 0x0108, 0, 0, 0, 0);
    EXPECT_EQ(r.h.ah, 0);
    EXPECT_EQ(r.x.cx, 0xFFFF);
}

TEST_F(PciBios, OtherFunctionsAndInterruptsAreUnsupported)
{
    for (uint16_t ax : {0xB100, 0xB104, 0xB10B, 0xB10C, 0xB181, 0xB1FF, 0x0000, 0xB001})
        EXPECT_EQ(call(ax).h.ah, 0x81) << std::hex << ax;
    REGS r = {};
    r.x.ax = 0xB101;
    int86(0x10, &r, &r);
    EXPECT_EQ(r.h.ah, 0x81);
    EXPECT_EQ(r.x.cflag, 1);
}

TEST_F(PciBios, SeparateInAndOutImagesLeaveTheInputAlone)
{
    REGS in = {}, out = {};
    in.x.ax = 0xB10A;
    in.x.bx = 0x0050;
    in.x.di = 0x18;
    int86(0x1A, &in, &out);
    EXPECT_EQ(in.x.ax, 0xB10A);
    EXPECT_EQ(in.x.cx, 0);
    EXPECT_EQ(out.h.ah, 0);
    EXPECT_EQ(out.x.cx, 0xD001);
    EXPECT_EQ(out.x.bx, 0x0050);
}

TEST_F(PciBios, AnyRegisterImageGetsAStatusAndTheCarryToMatch)
{
    // The fixed seed repeats the same 20000 images on every run, so a failure can be reproduced.
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i) {
        REGS r;
        // Three images in four stay within functions B100h to B10Fh, and DI and SI are kept small,
        // so that valid calls occur as well as refused ones.
        r.x.ax = uint16_t(0xB100 | (random() & 0x0F));
        if (i % 4 == 0)
            r.x.ax = uint16_t(random());
        r.x.bx = uint16_t(random());
        r.x.cx = uint16_t(random());
        r.x.dx = uint16_t(i % 3 ? 0x6666 : random());
        r.x.si = uint16_t(random() & 3);
        r.x.di = uint16_t(random() & 0x1FF);
        // The carry starts out random, so the call has to clear it on success as well as set it on
        // an error.
        r.x.cflag = uint16_t(random());
        r.x.flags = uint16_t(random());
        int86(i % 7 ? 0x1A : int(random() & 0xFF), &r, &r);
        uint8_t ah = r.h.ah;
        EXPECT_TRUE(ah == 0 || ah == 0x81 || ah == 0x83 || ah == 0x86 || ah == 0x87) << int(ah);
        EXPECT_EQ(r.x.cflag, ah == 0 ? 0 : 1);
    }
}

} // namespace
