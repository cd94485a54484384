/*
 * Asks the PCI BIOS for each family ID by rising index, then turns the packed addresses, sorted
 * and without repeats, into names.
 */
#include "station/card_list.h"

#include "pci/pci.h"
#include "platform/card_backend.h"
#include "qc/qc.h"

#include <algorithm>

namespace {

// More than a PC's slots, fewer than the BIOS could number.
const uint16_t most_cards_of_one_id = 256;

} // namespace

std::vector<std::string> cards_on_bus()
{
    std::vector<uint16_t> found;
    if (!IsPCIPresent())
        return {};
    for (uint16_t id : card_device_ids)
        for (uint16_t index = 0; index < most_cards_of_one_id; ++index) {
            uint16_t address = FindPCIDeviceAt(id, index);
            if (address == 0)
                break;
            found.push_back(address);
        }
    // The bus is in the high byte, then five bits of device and three of function, so numeric
    // order is address order: 0x0058 is bus 0, device 0x0b, function 0.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::string> names;
    for (uint16_t address : found) {
        pci_function fn{0, uint8_t(address >> 8), uint8_t(address >> 3 & 0x1F), uint8_t(address & 7), 0, 0};
        char name[32];
        pci_function_name(&fn, name, sizeof name);
        names.push_back(name);
    }
    return names;
}
