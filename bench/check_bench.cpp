// The check's speed against its targets: one pass on a good simulated card
// with the real clock, its lines read until they have settled, against the
// same pass waiting the whole 1 ms settle budget after each pattern (at most a
// third of it), beside as many bare 1 ms sleeps; what resolving a failed
// screen adds on faulty cards to the good card's pass that waits the whole
// budget (at most 10 ms); and the full default run of tarnovelix-check-sim,
// 3 passes from start to end (at most 100 ms). Prints each beside its target.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

#include "check/pass.h"
#include "harness/child_process.h"
#include "platform/clock.h"
#include "platform/sim/sim_card.h"
#include "platform/sim/sim_options.h"
#include "qc/qc.h"

namespace {

const double most_pass_share = 1.0 / 3;
const double most_default_run_ms = 100;
const double most_resolving_ms = 10;

double now_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct timing {
    double seconds = 0;
    long runs = 0;
    double mean_ms() const { return seconds / double(runs) * 1000; }
};

timing pass_timing, whole_budget_timing, default_run_timing, sleep_timing;
size_t good_patterns;  // both directions

// Argument 0: read until settled; 1: wait the whole budget.
void one_pass_on_the_simulated_card(benchmark::State &state)
{
    settle_wait wait = state.range(0) == 0 ? settle_wait::until_settled : settle_wait::whole_budget;
    timing &taken = wait == settle_wait::until_settled ? pass_timing : whole_budget_timing;
    sim_config config;
    sim_card_defaults(&config);
    sim_card_power_on(&config);
    if (findcard() != 0) {
        state.SkipWithError("no simulated card");
        return;
    }
    const pattern_set patterns = screen_patterns();
    good_patterns = direction_count * patterns.size();
    for (auto _ : state) {
        double start = now_seconds();
        benchmark::DoNotOptimize(run_pass(patterns, [] {}, wait));
        taken.seconds += now_seconds() - start;
        ++taken.runs;
    }
    state.SetLabel(wait == settle_wait::until_settled ? "until settled" : "the whole budget");
}

// Faulty cards whose screen leaves open which lines a line follows: a third
// line joined to a short whose number the screen cannot tell from theirs, and
// three shorts that take the most patterns of any fault set compared.
struct failing_card {
    const char *name;
    std::vector<const char *> faults;
    timing pass;
    size_t patterns = 0;  // both directions
};

failing_card failing_cards[] = {
    {"a short's third line, its receiver dead", {"short:L26+L13", "short:L26+L10", "receiver1:L10"}, {}},
    {"three shorts", {"short:L2+L22", "short:L2+L13", "short:L25+U29"}, {}},
};

void one_failing_pass(benchmark::State &state)
{
    failing_card &card = failing_cards[state.range(0)];
    std::vector<char *> argv{const_cast<char *>("check_bench")};
    for (const char *fault : card.faults) {
        argv.push_back(const_cast<char *>("--fault"));
        argv.push_back(const_cast<char *>(fault));
    }
    sim_config config;
    char error[256];
    if (sim_options_parse(int(argv.size()), argv.data(), &config, error, sizeof error) != sim_run) {
        state.SkipWithError(error);
        return;
    }
    sim_card_power_on(&config);
    if (findcard() != 0) {
        state.SkipWithError("no simulated card");
        return;
    }
    const pattern_set patterns = screen_patterns();
    for (auto _ : state) {
        double start = now_seconds();
        pass_readings readings = run_pass(patterns, [] {});
        card.pass.seconds += now_seconds() - start;
        ++card.pass.runs;
        card.patterns = readings.steps[0].size() + readings.steps[1].size();
    }
    state.SetLabel(card.name);
}

// What a bare 1 ms sleep of the same clock takes on this machine, its
// wake-up latency included: the floor of a pass that waits the whole budget.
void bare_settle_sleep(benchmark::State &state)
{
    for (auto _ : state) {
        double start = now_seconds();
        clock_sleep_until(clock_micros() + 1000);
        sleep_timing.seconds += now_seconds() - start;
        ++sleep_timing.runs;
    }
}

// Runs the check on a good simulated card; false unless it passes.
bool run_check()
{
    child_setup quiet;
    quiet.output.path = "/dev/null";
    int status = wait_child(start_child({CHECK_SIM}, quiet));
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void full_default_check(benchmark::State &state)
{
    for (auto _ : state) {
        double start = now_seconds();
        if (!run_check()) {
            state.SkipWithError("tarnovelix-check-sim did not pass a good card");
            return;
        }
        default_run_timing.seconds += now_seconds() - start;
        ++default_run_timing.runs;
    }
}

BENCHMARK(one_pass_on_the_simulated_card)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(one_failing_pass)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(bare_settle_sleep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);
BENCHMARK(full_default_check)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

const char *verdict(bool met) { return met ? "met" : "missed"; }

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pass_timing.runs == 0 || whole_budget_timing.runs == 0 || default_run_timing.runs == 0 ||
        sleep_timing.runs == 0)
        return 1;
    double share = pass_timing.mean_ms() / whole_budget_timing.mean_ms();
    printf("one pass on a good card, read until settled: %.3f ms, %.3f of the same pass waiting the whole budget "
           "after its %zu patterns, %.2f ms (target at most %.3f of it): %s;\n"
           "  %zu bare 1 ms sleeps here take %.2f ms\n",
           pass_timing.mean_ms(), share, good_patterns, whole_budget_timing.mean_ms(), most_pass_share,
           verdict(share <= most_pass_share), good_patterns, sleep_timing.mean_ms() * double(good_patterns));
    for (const failing_card &card : failing_cards) {
        if (card.pass.runs == 0)
            return 1;
        double added = card.pass.mean_ms() - whole_budget_timing.mean_ms();
        printf("a failing pass, %s: %.2f ms for %zu patterns, %.2f ms more than a good card's waiting the whole "
               "budget, for %zu more patterns (target at most %.0f ms more): %s\n",
               card.name, card.pass.mean_ms(), card.patterns, added, card.patterns - good_patterns,
               most_resolving_ms, verdict(added <= most_resolving_ms));
    }
    printf("full default check, 3 passes: %.1f ms (target at most %.0f ms): %s\n", default_run_timing.mean_ms(),
           most_default_run_ms, verdict(default_run_timing.mean_ms() <= most_default_run_ms));
    return 0;
}
