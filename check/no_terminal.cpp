// The check's terminal: none. It shows no screen and reads no keys, so its
// waits never start the operator's terminal, and it runs from a script or a
// CI job as it does from a shell.
#include "platform/process.h"
#include "platform/terminal.h"

int terminal_key_waiting(void) { return 0; }

int terminal_peek_key(void) { return 0; }

int terminal_read_key(void) { platform_fail("the check reads no keys"); }

void terminal_take_keys_until(uint64_t) {}

void terminal_before_wait(uint64_t) {}

void terminal_bell(void) {}
