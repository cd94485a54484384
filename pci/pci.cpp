#include "pci/pci.h"

#include "platform/platform.h"

#define PCI_VENDOR_ID 0x6666
#define PCI_BIOS_INT 0x1A

static void callbios(union REGS *regs)
{
    int86(PCI_BIOS_INT, regs, regs);
}

int16_t IsPCIPresent(void)
{
    union REGS regs = {};
    regs.x.ax = 0xB101;
    callbios(&regs);
    return regs.h.ah == 0 ? 1 : 0;
}

uint16_t FindPCIDevice(uint16_t deviceID)
{
    return FindPCIDeviceAt(deviceID, 0);
}

uint16_t FindPCIDeviceAt(uint16_t deviceID, uint16_t index)
{
    union REGS regs = {};
    regs.x.ax = 0xB102;
    regs.x.cx = deviceID;
    regs.x.dx = PCI_VENDOR_ID;
    regs.x.si = index;
    callbios(&regs);
    return regs.h.ah == 0 ? regs.x.bx : 0;
}

uint16_t FindPCIClassCode(uint16_t classCode)
{
    union REGS regs = {};
    regs.x.ax = 0xB103;
    regs.x.cx = classCode;
    regs.x.si = 0;
    callbios(&regs);
    return regs.h.ah == 0 ? regs.x.bx : 0;
}

// Reads a configuration register through the BIOS function given; non-zero
// when the BIOS reports success, the result then in regs.
static int readconfig(uint16_t function, uint16_t pciaddr, int16_t index, union REGS *regs)
{
    *regs = {};
    regs->x.ax = function;
    regs->x.bx = pciaddr;
    regs->x.di = uint16_t(index);
    callbios(regs);
    return regs->h.ah == 0;
}

uint8_t ReadPCIConfigByte(uint16_t pciaddr, int16_t index)
{
    union REGS regs;
    return readconfig(0xB108, pciaddr, index, &regs) ? regs.h.cl : 0;
}

uint16_t ReadPCIConfigWord(uint16_t pciaddr, int16_t index)
{
    union REGS regs;
    return readconfig(0xB109, pciaddr, index, &regs) ? regs.x.cx : 0;
}

// Only the low half of ECX comes back through the 16-bit register image.
uint32_t ReadPCIConfigDWord(uint16_t pciaddr, int16_t index)
{
    union REGS regs;
    return readconfig(0xB10A, pciaddr, index, &regs) ? uint32_t(regs.x.cx) : 0;
}

int16_t GetPCICardInfo(uint16_t deviceID, uint16_t *addr)
{
    if (addr == 0)
        return 1;
    if (!IsPCIPresent())
        return 2;
    uint16_t pciaddr = FindPCIDevice(deviceID);
    if (pciaddr == 0)
        return 3;
    for (int16_t index = 0x18; index <= 0x24; index += 4) {
        // The old search's rule: a memory register's low half passes; the port window refuses it.
        *addr = uint16_t(ReadPCIConfigDWord(pciaddr, index) & 0xFFFE);
        if (*addr != 0)
            break;
    }
    return 0;
}
