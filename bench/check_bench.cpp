// The full default check of tarnovelix-check-sim against its settle time: 3
// passes of a walking one and a walking zero over 32 pins, each step waiting
// 1 ms twice for the lines to settle. Prints the ratio beside its target.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

namespace {

const double settle_seconds = 3 * 2 * 32 * 0.002;
const double target_ratio = 1.05;

double total_seconds;
long runs;

double now_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the check on a good simulated card; false unless it passes.
bool run_check()
{
    char program[] = CHECK_SIM;
    char *argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void full_default_check(benchmark::State &state)
{
    for (auto _ : state) {
        double start = now_seconds();
        if (!run_check()) {
            state.SkipWithError("tarnovelix-check-sim did not pass a good card");
            return;
        }
        total_seconds += now_seconds() - start;
        ++runs;
    }
    state.counters["settle_ratio"] = total_seconds / runs / settle_seconds;
}

BENCHMARK(full_default_check)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (runs == 0)
        return 1;
    double ratio = total_seconds / runs / settle_seconds;
    printf("full default check: %.1f ms, %.3f times its settle time of %.0f ms (target at most %.2f): %s\n",
           total_seconds / runs * 1000, ratio, settle_seconds * 1000, target_ratio,
           ratio <= target_ratio ? "met" : "missed");
    return 0;
}
