// Keys from the terminal: raw bytes read from /dev/tty and decoded into PC
// key values, also while the program sleeps; and the watch that notices a
// change of the terminal's size or a stop of the program meanwhile.
#include "platform/terminal.h"
#include "platform/terminal_wait.h"

#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/tty/frame_rule.h"
#include "platform/tty/tty_state.h"

#include <errno.h>
#include <fcntl.h>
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

void wake()
{
    const char byte = 0;
    ssize_t ignored = write(tty.watch.wake_pipe[1], &byte, 1); // a full pipe already wakes
    (void)ignored;
}

void note_resize(int)
{
    int saved_errno = errno;
    tty.watch.changed = 1;
    wake();
    errno = saved_errno;
}

void note_continue(int) { tty_input_note_continue(); }

// The terminal's locale (LC_ALL, LC_CTYPE, LANG) says how its bytes outside
// ASCII are read: as UTF-8, or one character each in its character set.
void read_as_the_locale_says()
{
    tty.keys.reading_set = true;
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
    tty.keys.decoder.read_single_bytes(key_values);
}

// What has waited its time is settled; keys lost to the full buffer sound
// the bell, as the PC's did.
void settle_keys(uint64_t now)
{
    key_decoder &decoder = tty.keys.decoder;
    decoder.time_passed(now);
    if (decoder.bell_due(now))
        terminal_bell();
}

// Everything the terminal has sent is taken, also while keys wait, and timed
// as it comes, whatever waits before it: what does not fit among the 15 keys
// is lost (an ESC takes the newest key's place), so that a paste or a held
// key never keeps the keys typed after it waiting.
void read_input(int fd)
{
    if (!tty.keys.reading_set)
        read_as_the_locale_says();
    unsigned char bytes[4096];
    ssize_t count = read(fd, bytes, sizeof bytes);
    if (count > 0)
        tty.keys.decoder.feed(bytes, size_t(count), clock_micros());
    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
        platform_fail("the terminal has gone (hangup or end of input)");
}

// Waits up to timeout_ms (-1: as long as it takes) for bytes from the
// terminal, a change of its size or an event on one of the others, then
// takes what the terminal has sent.
void take_input(int timeout_ms, pollfd *others = nullptr, size_t count = 0)
{
    enum { most_others = 16 };
    int fd = tty_device_open();
    pollfd watched[2 + most_others] = {{fd, POLLIN, 0}, {tty.watch.wake_pipe[0], POLLIN, 0}};
    if (count > most_others)
        platform_fail("cannot wait on %zu descriptors beside the terminal", count);
    for (size_t i = 0; i < count; ++i)
        watched[2 + i] = others[i];
    if (poll(watched, nfds_t(2 + count), timeout_ms) > 0) {
        if (watched[0].revents)
            read_input(fd);
        if (watched[1].revents)
            tty_view_show();
    }
    for (size_t i = 0; i < count; ++i)
        others[i].revents = watched[2 + i].revents;
    settle_keys(clock_micros());
}

int milliseconds_until(uint64_t micros)
{
    uint64_t now = clock_micros();
    return micros <= now ? 0 : int((micros - now + 999) / 1000);
}

void take_input_if_due()
{
    uint64_t now = clock_micros();
    if (!tty_device_is_open() || now >= tty.keys.next_check_micros) {
        tty.keys.next_check_micros = now + input_check_micros;
        take_input(0);
    } else {
        settle_keys(now);
    }
}

} // namespace

void tty_input_watch_start(void)
{
    if (pipe2(tty.watch.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        platform_fail("cannot watch the terminal's size: %s", strerror(errno));
    tty_exits_handle(SIGWINCH, note_resize);
    tty_exits_handle(SIGCONT, note_continue);
}

void tty_input_note_continue(void)
{
    int saved_errno = errno;
    tty.watch.continued = 1;
    tty.watch.changed = 1;
    wake();
    errno = saved_errno;
}

void tty_input_watch_clear(void)
{
    tty.watch.changed = 0;
    tty.watch.continued = 0;
    char drain[64];
    while (read(tty.watch.wake_pipe[0], drain, sizeof drain) > 0) {
    }
}

void terminal_take_keys_until(uint64_t micros)
{
    // poll may end a thousandth of its timeout late: it stops a millisecond
    // or more early, and the clock sleeps the rest exactly.
    for (uint64_t now = clock_micros(); micros >= now + 2000; now = clock_micros())
        take_input(int((micros - now) / 1000) - 1);
}

int terminal_key_waiting(void)
{
    take_input_if_due();
    return tty.keys.decoder.has_key();
}

int terminal_peek_key(void) { return tty.keys.decoder.peek_key(); }

int terminal_read_key(void)
{
    key_decoder &decoder = tty.keys.decoder;
    // A key typed ahead is handed over at once; the screen follows at frame
    // rate, and in full before any wait.
    if (decoder.has_key()) {
        terminal_before_wait(clock_micros());
        take_input_if_due();
        return decoder.take_key();
    }
    terminal_before_wait(frame_rule_no_wake);
    backend_before_wait();
    while (!decoder.has_key()) {
        uint64_t deadline = decoder.deadline();
        take_input(deadline == key_decoder::no_deadline ? -1 : milliseconds_until(deadline));
    }
    return decoder.take_key();
}

void terminal_wait_for_key_or(pollfd *others, size_t count)
{
    key_decoder &decoder = tty.keys.decoder;
    for (size_t i = 0; i < count; ++i)
        others[i].revents = 0;
    if (decoder.has_key())
        return;
    terminal_before_wait(frame_rule_no_wake);
    backend_before_wait();
    uint64_t deadline = decoder.deadline();
    take_input(deadline == key_decoder::no_deadline ? -1 : milliseconds_until(deadline), others, count);
}

void terminal_set_type_ahead(size_t keys) { tty.keys.decoder.set_type_ahead(keys); }

void terminal_mark_unknown_sequences(void) { tty.keys.decoder.mark_unknown_sequences(); }
