// One program per card: the claim on the card, taken when its I/O window is
// opened and held until the program ends.
#pragma once

#include "platform/card_backend.h"

#include <string>

// Claims the card through an exclusive flock on window_file, the resourceN
// file of its I/O window: a file that only those allowed to drive the card
// may open (the udev rule gives it to the group tarnovelix), so that no one
// else can hold the card. A file this process cannot open even to read
// leaves the card unclaimed (the window route then reports the file itself,
// or root goes on by the port instructions). Claiming the file already
// claimed does nothing; a claim on another file replaces the one held.
// Returns 0, or backend_card_in_use with the line in why naming the card
// and, where it can be known, the process that holds it.
int card_claim_window(const pci_function *fn, const std::string &window_file, char *why, int why_size);

// The claim given up: the card is free for the next program.
void card_claim_release();
