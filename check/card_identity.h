// The card that the card search found, as its configuration space names it.
#pragma once

#include <stdint.h>

#include "record/run_identity.h"

// At the I/O base the search chose.
card_identity found_card_identity(uint16_t io_base);
