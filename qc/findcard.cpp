// Finding the card: the three device IDs of the family, in this order.
#include "pci/pci.h"
#include "platform/ports.h"
#include "qc/qc.h"

uint16_t ioport;

int16_t findcard(void)
{
    int16_t r = GetPCICardInfo(0x1011, &ioport);
    if (r != 0)
        r = GetPCICardInfo(0x0003, &ioport);
    if (r != 0)
        r = GetPCICardInfo(0x1121, &ioport);
    // The port words go to the window that holds this address.
    ports_use_address(ioport);
    return r;
}
