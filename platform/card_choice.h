// Which card the card search may find: any card on the bus, or the one at
// the PCI address that the command line names (--card), so that several
// programs at once can each drive a card of their own.
#pragma once

#include "platform/card_backend.h"

// A PCI address as the kernel writes it, "0000:00:0b.0", or without its
// domain, "00:0b.0" (domain 0). Returns 0 and fills the domain, bus, device
// and function of address, or non-zero when text is no such address.
int card_choice_parse(const char *text, pci_function *address);

// What card_choice_parse accepts, for an error line.
extern const char card_choice_accepted[];

// From now on the card search sees the function at address alone; given
// null, the whole bus (the state at program start).
void card_choice_only(const pci_function *address);

// Non-zero when the card search may see fn.
int card_choice_admits(const pci_function *fn);
