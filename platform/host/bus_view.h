// The PCI bus as the kernel reports it, read through libpci: what the host
// backend needs beyond the functions of card_backend.h.
#pragma once

#include "platform/card_backend.h"
#include "platform/card_window.h"

// Base address registers 2 to 5 of the function as the kernel has assigned
// them (libpci reads its sysfs resource file); entries 0 and 1 stay empty.
// Returns 0, or non-zero with a one-line reason in why.
int bus_view_registers(const pci_function *fn, card_register registers[6], char *why, int why_size);
