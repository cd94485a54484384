// Finding the card: the three device IDs of the family, in this order.
#include "pci/pci.h"
#include "platform/ports.h"
#include "qc/qc.h"

uint16_t ioport;

const uint16_t card_device_ids[card_device_id_count] = {0x1011, 0x0003, 0x1121};

int16_t findcard(void)
{
    int16_t r = 3;
    for (int i = 0; i < card_device_id_count && r != 0; ++i)
        r = GetPCICardInfo(card_device_ids[i], &ioport);
    // The port words go to the window that holds this address.
    ports_use_address(ioport);
    return r;
}
