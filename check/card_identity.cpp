// The card's identity from the platform's card search: the function it found
// and that function's configuration space.
#include "check/card_identity.h"

#include "platform/card_backend.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace {

uint32_t config_word(const pci_function &fn, const char *name, int offset, int width)
{
    uint32_t value = 0;
    if (backend_config_read(&fn, offset, width, &value) != 0)
        platform_fail("cannot read the configuration space of card %s", name);
    return value;
}

} // namespace

card_identity found_card_identity(uint16_t io_base)
{
    card_identity card;
    card.io_base = io_base;
    pci_function fn;
    // With no function found, only io_base is set and the other fields keep their initial values.
    if (!ports_found_card(&fn))
        return card;
    char name[32];
    // Needed before the reads below, whose error message shows the name.
    pci_function_name(&fn, name, sizeof name);
    card.pci_address = name;
    card.vendor_id = fn.vendor_id;
    card.device_id = fn.device_id;
    // Standard PCI offsets: revision at 0x08, subsystem IDs at 0x2C and 0x2E. Each width matches
    // its cast, one byte or two.
    card.revision = uint8_t(config_word(fn, name, 0x08, 1));
    card.subsystem_vendor_id = uint16_t(config_word(fn, name, 0x2C, 2));
    card.subsystem_id = uint16_t(config_word(fn, name, 0x2E, 2));
    return card;
}
