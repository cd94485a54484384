// Keys from the terminal: raw bytes read from /dev/tty, decoded into PC key
// values.
#include "platform/terminal.h"

#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/tty/frame_clock.h"
#include "platform/tty/key_decoder.h"
#include "platform/tty/resize_watch.h"
#include "platform/tty/tty_device.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

namespace {

// kbhit may be called millions of times a second; looking at the terminal
// once a millisecond is soon enough for a key and spares a system call each.
const uint64_t input_check_micros = 1000;

key_decoder decoder;
bool decoder_set_up;
uint64_t next_input_check_micros;

// The terminal's locale (LC_ALL, LC_CTYPE, LANG) says how its bytes outside
// ASCII are read: as UTF-8, or one character each in its character set.
void read_as_the_locale_says()
{
    decoder_set_up = true;
    locale_t terminal_locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (terminal_locale == locale_t(0))
        terminal_locale = newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    if (terminal_locale == locale_t(0) || strcmp(nl_langinfo_l(CODESET, terminal_locale), "UTF-8") == 0) {
        if (terminal_locale != locale_t(0))
            freelocale(terminal_locale);
        return;
    }
    unsigned char key_values[128];
    locale_t previous = uselocale(terminal_locale);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        wint_t character = btowc(byte);
        key_values[byte - 0x80] =
            character == WEOF ? key_decoder::unknown_character : key_decoder::key_value_of(character);
    }
    uselocale(previous);
    freelocale(terminal_locale);
    decoder.read_single_bytes(key_values);
}

// Everything the terminal has sent is taken, also while keys wait: what
// does not fit among the 15 keys is lost, so that a paste or a held key
// never keeps the keys typed after it waiting.
void read_input(int fd)
{
    if (!decoder_set_up)
        read_as_the_locale_says();
    unsigned char bytes[4096];
    ssize_t count = read(fd, bytes, sizeof bytes);
    if (count > 0)
        decoder.feed(bytes, size_t(count), clock_micros());
    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
        platform_fail("the terminal has gone (hangup or end of input)");
}

// Waits up to timeout_ms (-1: as long as it takes) for bytes from the
// terminal or a change of its size, then takes what has come.
void take_input(int timeout_ms)
{
    int fd = tty_open();
    pollfd watched[] = {{fd, POLLIN, 0}, {resize_watch_fd(), POLLIN, 0}};
    if (poll(watched, 2, timeout_ms) > 0) {
        if (watched[0].revents)
            read_input(fd);
        if (watched[1].revents)
            terminal_refresh();
    }
    decoder.time_passed(clock_micros());
}

int milliseconds_until(uint64_t micros)
{
    uint64_t now = clock_micros();
    return micros <= now ? 0 : int((micros - now + 999) / 1000);
}

void take_input_if_due()
{
    uint64_t now = clock_micros();
    if (!tty_is_open() || now >= next_input_check_micros) {
        next_input_check_micros = now + input_check_micros;
        take_input(0);
    } else {
        decoder.time_passed(now);
    }
}

} // namespace

void terminal_take_keys_until(uint64_t micros)
{
    if (frame_clock_due_by(micros))
        terminal_refresh();
    // poll may end a thousandth of its timeout late: it stops a millisecond
    // or more early, and the clock sleeps the rest exactly.
    for (uint64_t now = clock_micros(); micros >= now + 2000; now = clock_micros())
        take_input(int((micros - now) / 1000) - 1);
}

int terminal_key_waiting(void)
{
    take_input_if_due();
    return decoder.has_key();
}

int terminal_peek_key(void) { return decoder.peek_key(); }

int terminal_read_key(void)
{
    // A key typed ahead is handed over at once; the screen follows at frame
    // rate, and in full before any wait.
    if (decoder.has_key()) {
        terminal_refresh_if_due();
        take_input_if_due();
        return decoder.take_key();
    }
    terminal_refresh();
    backend_before_wait();
    while (!decoder.has_key()) {
        uint64_t deadline = decoder.deadline();
        take_input(deadline == key_decoder::no_deadline ? -1 : milliseconds_until(deadline));
    }
    return decoder.take_key();
}
