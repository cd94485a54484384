// The cards the station checks: found as the QC program finds its card,
// through the PCI BIOS search by the family's device IDs, but every one of
// them (by index), in address order.
#pragma once

#include <string>
#include <vector>

// Their addresses as the kernel names them ("0000:00:0a.0"); none when the
// PC has no PCI BIOS or no card.
std::vector<std::string> cards_on_bus();
