// The operator's terminal, all of its state in one struct, and what the
// files of this folder ask of each other:
//   tty_device.cpp  /dev/tty under ncurses: opening it, taking it again
//   tty_view.cpp    the virtual screen as the terminal shows it; the frame rule
//   tty_input.cpp   keys read and decoded; waits; the size and stop watch
//   tty_exits.cpp   giving the terminal back: at exit, on a signal, on SIGTSTP
// The key decoder, its queue and code page 437 are pure and apart.
#pragma once

#include "platform/terminal_canvas.h"
#include "platform/tty/key_decoder.h"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <termios.h>

// The QC program's least size: its loopback verdict ends at column 75.
enum { tty_view_least_columns = 75, tty_view_least_rows = 20 };

struct tty_state {
    // /dev/tty under ncurses, opened on first use so that a run which only
    // prints to standard output never touches it. fd is -1 until then.
    struct device {
        int fd = -1;
        struct screen *screen = nullptr; // ncurses' SCREEN
        bool restored = false;
        // Without an alternate screen, endwin leaves the program's screen in
        // place; with one, it is printed again after endwin so that it stays
        // readable as on the PC.
        bool reprint_after_endwin = false;
    } device;

    // What the signal handlers need, set before they are installed: the
    // modes found at start and the bytes that give the terminal back.
    struct exits {
        termios modes_found;
        volatile sig_atomic_t modes_saved = 0;
        char reset_sequence[128];
        size_t reset_length = 0;
    } exits;

    // What of the virtual screen the terminal shows: rows and columns from 1,
    // as screen.h gives them; cut at the terminal's edges, or a notice while
    // the terminal is too small. The cursor is the one last shown (screen.h
    // gives it at column 80 while the console's stands just past it); rows
    // are drawn when screen_take_dirty_rows marks them written, and all of
    // them after anything that may have spoiled the terminal's picture.
    struct view {
        bool drawn_once = false;
        bool notice_shown = false;
        int cursor_row = 0, cursor_column = 0;
        uint64_t last_frame_micros = 0; // the frame clock: when last sent
        // Below this the notice (terminal_set_least_size).
        int least_columns = tty_view_least_columns, least_rows = tty_view_least_rows;
        // Shown in place of the virtual screen once a program gives one.
        bool canvas_given = false;
        canvas drawn;
        bool colours_ready = false, has_colours = false;
    } view;

    // Set by the handlers of SIGWINCH and SIGCONT, which also wake a pipe
    // that the key reader polls, so that a blocked read notices them.
    struct watch {
        volatile sig_atomic_t changed = 0;   // the size, or the program went on
        volatile sig_atomic_t continued = 0; // the program went on after a stop
        int wake_pipe[2] = {-1, -1};
    } watch;

    // Keys typed ahead, as PC key values (15 keys at most).
    struct keys {
        key_decoder decoder;
        bool reading_set = false; // read as the locale says, once
        uint64_t next_check_micros = 0;
    } keys;
};

extern tty_state tty;

// ---- tty_device.cpp -------------------------------------------------------
// Opens the terminal if it is not open yet (raw mode, no echo) and returns
// its file descriptor; refuses a terminal that cannot show the screen, and
// fails with status 2 without one.
int tty_device_open(void);
bool tty_device_is_open(void);
// The string of a capability of the terminal, or null where it has none.
const char *tty_device_capability(const char *name);
// After the program was stopped and continued: its modes and the alternate
// screen again, whatever the terminal was left in.
void tty_device_resume(void);

// ---- tty_view.cpp ---------------------------------------------------------
// Draws the rows written since the last draw (every row when everything is
// set), places the cursor and sends what changed to the terminal.
void tty_view_draw(bool everything);
// The view brought up to date now, after a resize or stop if one came.
void tty_view_show(void);
// The virtual screen as plain lines without trailing blanks, up to its last
// row that is not blank.
void tty_view_print_plain(int fd);

// ---- tty_canvas.cpp -------------------------------------------------------
// The program's canvas drawn on the whole terminal, and printed plain.
void tty_canvas_draw(void);
void tty_canvas_print_plain(int fd);

// ---- tty_input.cpp --------------------------------------------------------
// The watch's pipe and handlers; before ncurses, so that it installs none.
void tty_input_watch_start(void);
// What SIGCONT notes, for a handler that knows the program goes on.
void tty_input_note_continue(void);
void tty_input_watch_clear(void);

// ---- tty_exits.cpp --------------------------------------------------------
// The bytes that give the terminal back from a signal handler; once open.
void tty_exits_prepare(void);
// Gives the terminal back as it was found; the screen's last picture stays.
void tty_exits_restore(void);
// The same from a signal handler: only async-signal-safe calls.
void tty_exits_restore_from_signal(void);
// SIGTSTP: the terminal given back, then the stop (unless started ignored).
void tty_exits_watch_stop(void);
// A signal's handler, with system calls that it interrupts restarted.
void tty_exits_handle(int signal_number, void (*handler)(int));
