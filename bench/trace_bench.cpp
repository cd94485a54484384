// What the simulator's trace costs a loopback pin: its six port accesses and
// its three waits, each of which writes out the lines held, against the same
// without a trace. The counter "of_sleep" is the time over the pin's 3 ms of
// sleep; the trace's share is the traced figure less the untraced one (at
// most 1 %). A wait's write is made before the sleep's end is reached, so in
// the program it is taken from the sleep rather than added to it; here it is
// counted in full.
#include <benchmark/benchmark.h>

#include "platform/card_backend.h"
#include "platform/sim/sim_start.h"
#include "platform/sim/sim_trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// In memory where the machine has it, as the figures runner keeps its trace.
std::string trace_path()
{
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/trace-bench-XXXXXX" : "/tmp/trace-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name.data();
}

void start(const std::vector<std::string> &options)
{
    std::vector<std::string> args{"trace_bench"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char reason[512];
    if (sim_start(int(args.size()), argv.data(), reason, sizeof reason) != sim_run) {
        fprintf(stderr, "%s\n", reason);
        exit(2);
    }
}

void loopback_pin(benchmark::State &state, bool traced)
{
    std::string path = trace_path();
    start(traced ? std::vector<std::string>{"--trace", path} : std::vector<std::string>{});
    uint16_t pin = 1;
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
        if (traced && (state.iterations() & 0xFFFF) == 0 && truncate(path.c_str(), 0) != 0)
            state.SkipWithError("cannot empty the trace file");
    }
    state.counters["of_sleep"] = benchmark::Counter(double(state.iterations()) * 3e-3,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    unlink(path.c_str());
}

void traced(benchmark::State &state) { loopback_pin(state, true); }
void untraced(benchmark::State &state) { loopback_pin(state, false); }
BENCHMARK(traced);
BENCHMARK(untraced);

} // namespace

BENCHMARK_MAIN();
