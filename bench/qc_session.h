// tarnovelix-qc-sim on a pty: what its terminal shows, when each frame
// arrived and how large it was.
#pragma once

#include "bench/pty_session.h"
#include "bench/screen_model.h"

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct frame_arrival {
    uint64_t micros; // first byte
    size_t bytes;
};

// A "Loop:" count as the terminal showed it, and when.
struct loop_sample {
    uint64_t micros;
    long loop;
};

class qc_session {
public:
    // Frames are output bursts apart by more than this; ncurses sends each
    // refresh in one go, and the program refreshes at most every 16.7 ms.
    static const uint64_t frame_gap_micros = 2000;

    qc_session(const std::vector<std::string> &argv, int loop_column, int loop_row);

    bool started() const { return program_->started(); }
    pty_session &program() { return *program_; }

    // The arrival time of the output that first showed text, or 0 when it
    // has not appeared after timeout_ms.
    uint64_t wait_for_text(const std::string &text, int timeout_ms);

    std::vector<frame_arrival> frames_between(uint64_t from, uint64_t to);
    std::vector<loop_sample> loops_between(uint64_t from, uint64_t to);

private:
    void take_output(const char *bytes, size_t count, uint64_t micros);

    int loop_column_, loop_row_;
    std::mutex mutex_;
    std::condition_variable changed_;
    screen_model screen_;
    std::vector<frame_arrival> frames_;
    std::vector<loop_sample> loops_;
    uint64_t last_chunk_micros_ = 0;
    std::string watched_;
    uint64_t watched_seen_micros_ = 0;
    std::unique_ptr<pty_session> program_;
};
