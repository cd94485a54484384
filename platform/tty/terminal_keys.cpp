// Keys from the terminal: raw bytes read from /dev/tty, decoded into PC key
// values.
#include "platform/terminal.h"

#include "platform/card_backend.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/tty/key_decoder.h"
#include "platform/tty/resize_watch.h"
#include "platform/tty/tty_device.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace {

// kbhit may be called millions of times a second; looking at the terminal
// once a millisecond is soon enough for a key and spares a system call each.
const uint64_t input_check_micros = 1000;

key_decoder decoder;
uint64_t next_input_check_micros;

// Takes no more than the decoder has room for: the rest waits in the
// terminal's own buffer, so a long paste loses nothing.
void read_input(int fd)
{
    unsigned char bytes[4096];
    size_t room = decoder.room_for_bytes();
    if (room == 0)
        return;
    ssize_t count = read(fd, bytes, room < sizeof bytes ? room : sizeof bytes);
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

} // namespace

int terminal_key_waiting(void)
{
    if (decoder.has_key())
        return 1;
    uint64_t now = clock_micros();
    if (!tty_is_open() || now >= next_input_check_micros) {
        next_input_check_micros = now + input_check_micros;
        take_input(0);
    } else {
        decoder.time_passed(now);
    }
    return decoder.has_key();
}

int terminal_peek_key(void) { return decoder.peek_key(); }

int terminal_read_key(void)
{
    // A key typed ahead is handed over at once; the screen follows at frame
    // rate, and in full before any wait.
    if (decoder.has_key()) {
        terminal_refresh_if_due();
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
