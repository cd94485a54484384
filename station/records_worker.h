// The records beside the keys: the shift's figures read, and the run of a
// check that died before it could record it written, in a thread of their
// own, so that a store that does not answer never holds a key. Each piece
// of work is bounded in time (the store is given up on), so the thread
// always comes to its end.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/run_record.h"
#include "results/store_url.h"
#include "station/check_process.h"
#include "station/lane.h"

class records_worker {
public:
    records_worker(const store_choice &store, const std::string &station, int64_t since_us);
    // Does the work asked for, then ends.
    ~records_worker();
    records_worker(const records_worker &) = delete;
    records_worker &operator=(const records_worker &) = delete;

    // The figures read again once the work before is done (asked twice
    // before then: read once).
    void read_figures();
    // The run kept and sent as the check would have (spool, then store).
    void record(const run_record &run);

    // Readable when news came.
    int ready_fd() const { return ready_.get(); }
    // What came since it was last taken: the newest figures, and the
    // warnings of the runs written.
    struct news {
        bool figures_came = false;
        bool more_coming = false;  // asked again since: these may be behind
        shift_figures figures;
        std::vector<std::string> warnings;
    };
    news take_news();

private:
    void work();

    store_choice store_;
    std::string station_;
    int64_t since_us_;
    unique_fd ready_, ready_writer_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    void tell();

    bool figures_wanted_ = false, stopping_ = false;
    std::deque<run_record> runs_;
    news news_;
    std::thread thread_;
};
