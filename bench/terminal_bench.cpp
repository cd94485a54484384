// What one frame of the screen costs on a terminal: this process's own
// curses screen on a pty, its bytes counted as a terminal emulator reads them.
#include "bench/pty_screen.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/tty/tty_state.h"

#include <benchmark/benchmark.h>

namespace {

// Each iteration: what the program writes between two frames, then the frame.
template <typename Writes>
void measure_frames(benchmark::State &state, Writes writes)
{
    pty_screen terminal;
    if (!terminal.ready())
        return state.SkipWithError("no pty");
    clrscr();
    tty_view_draw(true);
    size_t before = terminal.received();
    unsigned long frame = 0;
    for (auto _ : state) {
        writes(++frame);
        tty_view_draw(false);
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(double(terminal.received() - before) / double(state.iterations()));
}

// A test loop's step: one row changed.
void frame_with_one_changed_row(benchmark::State &state)
{
    measure_frames(state, [](unsigned long frame) {
        gotoxy(1, 18);
        cprintf("  Loop:%8lu Error :%6d", frame, 0);
    });
}
BENCHMARK(frame_with_one_changed_row);

// A refresh before a wait when nothing has been written since the last one.
void frame_with_nothing_changed(benchmark::State &state)
{
    measure_frames(state, [](unsigned long) {});
}
BENCHMARK(frame_with_nothing_changed);

// All that terminal_before_wait and kbhit's check of the terminal cost
// while no frame or input check is due.
void clock_reading(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(clock_micros());
}
BENCHMARK(clock_reading);

} // namespace

BENCHMARK_MAIN();
