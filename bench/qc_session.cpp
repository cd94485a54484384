/*
 * Turns a program's terminal output into a screen image and two timelines: bursts of bytes counted
 * as frames, and the numbers shown after a fixed label. The pty_session callback hands each chunk
 * to take_output, which updates all of this under mutex_ and then wakes wait_for_text. The two
 * interval queries take the same mutex and return copies, so their results stay valid while output
 * goes on arriving.
 */
#include "bench/qc_session.h"

#include <stdlib.h>

#include <chrono>

qc_session::qc_session(const std::vector<std::string> &argv, int loop_column, int loop_row)
    : loop_column_(loop_column), loop_row_(loop_row)
{
    program_.reset(new pty_session(argv, [this](const char *bytes, size_t count, uint64_t micros) {
        take_output(bytes, count, micros);
    }));
}

void qc_session::take_output(const char *bytes, size_t count, uint64_t micros)
{
    std::lock_guard<std::mutex> lock(mutex_);
    screen_.feed(bytes, count);
    // The gap runs from the previous chunk, not from the frame's start: chunks at 0, 1500 and 3000
    // make one frame, and one at 5001 opens the next.
    if (frames_.empty() || micros - last_chunk_micros_ > frame_gap_micros)
        frames_.push_back({micros, 0});
    frames_.back().bytes += count;
    last_chunk_micros_ = micros;

    std::string row = screen_.row(loop_row_);
    const std::string label = "Loop:";
    if (row.compare(size_t(loop_column_ - 1), label.size(), label) == 0) {
        const char *digits = row.c_str() + loop_column_ - 1 + label.size();
        char *end;
        long loop = strtol(digits, &end, 10);
        if (end != digits)
            loops_.push_back({micros, loop});
    }
    if (!watched_.empty() && watched_seen_micros_ == 0 && screen_.contains(watched_))
        watched_seen_micros_ = micros;
    changed_.notify_all();
}

uint64_t qc_session::wait_for_text(const std::string &text, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (screen_.contains(text))
        return last_chunk_micros_;
    watched_ = text;
    watched_seen_micros_ = 0;
    // Every chunk notifies, so the predicate sleeps on until take_output has seen the text; after
    // a timeout the value is still 0.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return watched_seen_micros_ != 0; });
    watched_.clear();
    return watched_seen_micros_;
}

namespace {

template <typename Timed>
std::vector<Timed> between(const std::vector<Timed> &all, uint64_t from, uint64_t to)
{
    std::vector<Timed> inside;
    // Half-open, so that adjoining intervals count an entry on their border once.
    for (const Timed &t : all)
        if (t.micros >= from && t.micros < to)
            inside.push_back(t);
    return inside;
}

} // namespace

std::vector<frame_arrival> qc_session::frames_between(uint64_t from, uint64_t to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return between(frames_, from, to);
}

std::vector<loop_sample> qc_session::loops_between(uint64_t from, uint64_t to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return between(loops_, from, to);
}
