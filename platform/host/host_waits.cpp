// The real card before the program waits: it holds nothing back.
#include "platform/card_backend.h"

void backend_before_wait(void) {}
