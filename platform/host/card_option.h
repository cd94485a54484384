// --card ADDRESS on the command line of the programs on real cards.
#pragma once

#include "platform/command_line.h"

// The option's line in --help.
extern const char card_option_help[];

// The word at hand is "--card ADDRESS" (or "--card=ADDRESS"): moves past it,
// and from then on the card search sees the card at that address alone.
// Throws usage_error for an address that is none, naming it and what is
// accepted.
bool take_card_option(command_line &words);
