// A running station's word of itself to its store: what it is doing, kept
// by the station's loop without waiting, sent by a thread of its own at most
// every report_interval and at least as often while nothing changes, each
// sending bounded by report_time_limit. Keys are never held up by a store
// that is slow or away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "record/station_state.h"
#include "results/store_url.h"

const std::chrono::seconds report_interval(10);
const std::chrono::milliseconds report_time_limit(2000);

class station_reporter {
public:
    explicit station_reporter(const store_choice &store);
    // The last state said, with nobody signed in, within report_time_limit.
    ~station_reporter();
    station_reporter(const station_reporter &) = delete;
    station_reporter &operator=(const station_reporter &) = delete;

    // The station's state now: its spool and times are the reporter's to fill.
    void update(const station_state &state);

private:
    void send_loop();
    void send(station_state state);

    store_choice store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    station_state latest_;
    bool have_state_ = false, fresh_ = false, ending_ = false;
    std::thread sender_;  // last: it starts with the rest made
};
