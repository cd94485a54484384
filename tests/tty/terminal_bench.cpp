// What one frame of the screen costs on a terminal.
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/tty/screen_view.h"
#include "tests/tty/pty_terminal.h"

#include <benchmark/benchmark.h>

namespace {

// Each iteration: what the program writes between two frames, then the frame.
template <typename Writes>
void measure_frames(benchmark::State &state, Writes writes)
{
    pty_terminal terminal;
    if (!terminal.ready())
        return state.SkipWithError("no pty");
    clrscr();
    screen_view_draw(true);
    size_t before = terminal.received();
    unsigned long frame = 0;
    for (auto _ : state) {
        writes(++frame);
        screen_view_draw(false);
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

// All that terminal_refresh_if_due and kbhit's check of the terminal cost
// while no frame or input check is due.
void clock_reading(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(clock_micros());
}
BENCHMARK(clock_reading);

} // namespace

BENCHMARK_MAIN();
