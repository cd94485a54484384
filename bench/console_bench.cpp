// What a test step costs on the virtual screen: the 64-line bit row and the
// numbers of its rows, without any terminal.
#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "platform/screen.h"
#include "qc/qc.h"

namespace {

void bit_row_of_64_lines(benchmark::State &state)
{
    uint32_t x = 1;
    for (auto _ : state) {
        gotoxy(10, 19);
        dumpbits(x, 32);
        dumpbits(~x, 32);
        x = x << 1 | x >> 31;
    }
    benchmark::DoNotOptimize(screen_row(19));
}
BENCHMARK(bit_row_of_64_lines);

void loop_count(benchmark::State &state)
{
    uint32_t loop = 0;
    for (auto _ : state) {
        gotoxy(10, 18);
        cprintf("Loop: %8ld", loop++);
    }
    benchmark::DoNotOptimize(screen_row(18));
}
BENCHMARK(loop_count);

void loopback_rows(benchmark::State &state)
{
    int16_t loop = 0;
    for (auto _ : state) {
        gotoxy(3, 18);
        cprintf("Loop: %6d Error : %6d", int16_t(loop + 1), loop);
        gotoxy(3, 19);
        cprintf("Testing Pin:%2d  Output: %04X%04X  Input:%04X%04X  Correct:%04X%04X", loop & 31, 0, 1, 0x8000,
                0, 0x8000, 0);
        ++loop;
    }
    benchmark::DoNotOptimize(screen_row(19));
}
BENCHMARK(loopback_rows);

} // namespace

BENCHMARK_MAIN();
