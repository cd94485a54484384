// Which card the port words belong to.
#pragma once

#include "platform/card_backend.h"

// Discovery has located this card: port words go to its I/O window from now
// on. The window is opened anew at the next port access, since the card may
// have changed since it was last found.
void ports_card_found(const pci_function *fn);

// The card that discovery found last: non-zero and fills fn, or 0 when no
// card has been found.
int ports_found_card(pci_function *fn);

// The I/O base that the card search took from the card's registers: the
// window opened at the next port access is the register among 2 to 5 that
// holds it.
void ports_use_address(uint16_t address);

// No card found yet: every port word is refused. The state at program start.
void ports_forget_card(void);

// The program is done with the card: its window is closed and the card left
// to the next program (the check, before it records its run). A later port
// word opens the window again.
void ports_release_card(void);
