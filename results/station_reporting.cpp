#include "results/station_reporting.h"

#include <pthread.h>
#include <signal.h>

#include <functional>

#include "record/utc_time.h"
#include "results/spool.h"
#include "results/store.h"

namespace {

// The sender started with every signal blocked, so that each goes to the
// station's own thread, whose waits it ends (a resized terminal, a stop).
std::thread without_signals(std::function<void()> body)
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread started(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace

station_reporter::station_reporter(const store_choice &store)
    : store_(store), sender_(without_signals([this] { send_loop(); }))
{
}

station_reporter::~station_reporter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    sender_.join();
}

void station_reporter::update(const station_state &state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (have_state_ && state.operator_name == latest_.operator_name && lanes_text(state.lanes) == lanes_text(latest_.lanes) &&
        state.program_version == latest_.program_version)
        return;
    latest_ = state;
    have_state_ = fresh_ = true;
    changed_.notify_one();
}

void station_reporter::send_loop()
{
    auto next = std::chrono::steady_clock::now();
    bool sent_any = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The latest state once the interval has passed, changed or not; the
        // first as soon as the station gives it.
        changed_.wait_until(lock, next, [&] { return ending_ || (fresh_ && !sent_any); });
        if (ending_)
            break;
        next = std::chrono::steady_clock::now() + report_interval;
        if (!have_state_)
            continue;
        station_state state = latest_;
        fresh_ = false;
        sent_any = true;
        lock.unlock();
        send(state);
        lock.lock();
    }
    if (have_state_) {
        // Ended: nobody is signed in at it any longer.
        station_state last = latest_;
        last.operator_name.clear();
        for (auto &lane : last.lanes)
            lane.doing = "idle";
        lock.unlock();
        send(last);
    }
}

void station_reporter::send(station_state state)
{
    if (store_.url.empty())
        return;
    auto give_up_at = std::chrono::steady_clock::now() + report_time_limit;
    std::string destination;
    try {
        destination = store_destination(store_.url);
        spool_wait waiting = spool_waiting(destination);
        state.spool_runs = waiting.runs;
        state.spool_oldest_us = waiting.oldest_started_us;
    } catch (const std::exception &) {
        // The spool unread: said as empty.
    }
    state.said_us = wall_clock_us();
    try {
        auto store = open_chosen_store(store_, give_up_at);
        send_spooled_states(*store, destination, give_up_at);
        store->tell_state(state);
    } catch (const std::exception &) {
        // Kept with the runs, for the next that reaches the store; said
        // again at the next interval meanwhile.
        try {
            spool_state(state, destination, give_up_at);
        } catch (const std::exception &) {
        }
    }
}
