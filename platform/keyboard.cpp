// The PC's keyboard calls and millisecond wait, on the terminal and clock.
#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {
const int ctrl_c = 3;
}

int kbhit(void)
{
    terminal_before_wait(clock_micros());
    if (!terminal_key_waiting())
        return 0;
    // Ctrl-C noticed by kbhit ends the program, as it did under DOS.
    if (terminal_peek_key() == ctrl_c)
        platform_interrupt();
    return 1;
}

int getch(void)
{
    return terminal_read_key();
}

// Keys typed meanwhile are taken as they come; the clock ends the wait on time.
void delay(uint16_t milliseconds)
{
    uint64_t wake_micros = clock_micros() + uint64_t(milliseconds) * 1000;
    backend_before_wait(); // taken from the sleep, not added to it
    terminal_before_wait(wake_micros);
    terminal_take_keys_until(wake_micros);
    clock_sleep_until(wake_micros);
}
