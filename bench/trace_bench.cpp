// What the simulator's trace costs a loopback pin: its six port accesses and
// its three waits, each of which writes out the lines held, against the same
// without a trace. The counter "of_sleep" is the time over the pin's 3 ms of
// sleep; the trace's share is the traced figure less the untraced one (at
// most 1 %). A wait's write is made before the sleep's end is reached, so in
// the program it is taken from the sleep rather than added to it; here it is
// counted in full.
#include <benchmark/benchmark.h>

#include "bench/memory_file.h"
#include "platform/card_backend.h"
#include "platform/sim/sim_trace.h"
#include "harness/harness.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

void loopback_pin(benchmark::State &state, bool traced)
{
    memory_file trace;
    if (!scenario::power_on(traced ? std::vector<std::string>{"--trace", trace.path} : std::vector<std::string>{}))
        return;
    uint16_t pin = 1;
    uint64_t pins = 0;
    for (auto _ : state) {
        sim_trace_access('W', 0xD000, pin);
        sim_trace_access('W', 0xD002, 0);
        backend_before_wait();
        sim_trace_access('W', 0xD004, 0xFFFF);
        sim_trace_access('W', 0xD006, 0xFFFF);
        backend_before_wait();
        sim_trace_access('R', 0xD004, 0);
        sim_trace_access('R', 0xD006, uint16_t(0x8000 / pin));
        backend_before_wait();
        pin = uint16_t(pin << 1 | pin >> 15);
        // The file kept small, as a fresh one per pass would be.
        if (traced && (++pins & 0xFFFF) == 0 && truncate(trace.path.c_str(), 0) != 0)
            state.SkipWithError("cannot empty the trace file");
    }
    state.counters["of_sleep"] = benchmark::Counter(double(state.iterations()) * 3e-3,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void traced(benchmark::State &state) { loopback_pin(state, true); }
void untraced(benchmark::State &state) { loopback_pin(state, false); }
BENCHMARK(traced);
BENCHMARK(untraced);

} // namespace

BENCHMARK_MAIN();
