#include "check/run_keeping.h"

#include <signal.h>
#include <string.h>

#include <chrono>
#include <optional>

#include "check/check_backend.h"
#include "check/station_record.h"
#include "platform/process.h"
#include "results/recording.h"

namespace {

struct run_watch {
    bool hooked = false;    // at_exit registered
    bool watching = false;
    run_identity identity;
    const store_choice *store = nullptr;
    std::chrono::steady_clock::time_point began;
    long passes_done = 0;
    std::optional<run_record> finished;  // kept, with its verdict
    kept_run kept;
    bool delivered = false;
} watch;

int64_t micros_since_start()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - watch.began)
        .count();
}

// Kept and sent at once: the run will not see its verdict.
void record_unfinished(run_result result, const std::string &reason)
{
    watch.watching = false;
    if (!watch.store)
        return;
    run_record run = identity_record(watch.identity, result, reason, watch.passes_done, micros_since_start());
    deliver_run(keep_run(run, *watch.store, check_program), run, *watch.store, check_program);
}

// On every way out: a platform failure before the run was kept records it
// as an error; a run kept and not yet sent is sent.
void at_exit()
{
    const char *failure = platform_failure();
    if (watch.watching && failure) {
        record_unfinished(run_result::error, failure);
        return;
    }
    if (watch.finished && !watch.delivered)
        deliver_finished_run();
}

// A signal that ends the program adds nothing: the run is in the spool
// already, or was recorded before the signal was let through.
void at_signal() {}

} // namespace

void run_reached_card(const run_identity &identity, const store_choice *store)
{
    if (!watch.hooked)
        platform_on_exit(at_exit, at_signal);
    // A run of its own, also where one process runs the check again (the tests).
    watch = run_watch();
    watch.hooked = true;
    watch.identity = identity;
    watch.store = store;
    watch.began = std::chrono::steady_clock::now();
    watch.watching = true;
    platform_hold_ending_signals();
}

void end_run_if_signalled(long passes_done)
{
    watch.passes_done = passes_done;
    int signal_number = platform_held_signal();
    if (signal_number == 0)
        return;
    record_unfinished(run_result::aborted, std::string("stopped by SIG") + sigabbrev_np(signal_number));
    platform_release_ending_signals();
}

bool keep_finished_run(const run_record &run)
{
    watch.watching = false;
    if (watch.store) {
        watch.finished = run;
        watch.kept = keep_run(run, *watch.store, check_program);
    }
    platform_release_ending_signals();
    return !watch.store || watch.kept.on_disk;
}

long deliver_finished_run()
{
    if (!watch.finished || watch.delivered)
        return 0;
    watch.delivered = true;
    return deliver_run(watch.kept, *watch.finished, *watch.store, check_program);
}

void record_run_without_card(const run_identity &identity, const store_choice *store, const std::string &reason)
{
    if (!store || identity.serial.empty())
        return;
    run_record run = identity_record(identity, run_result::error, reason, 0, 0);
    deliver_run(keep_run(run, *store, check_program), run, *store, check_program);
}
