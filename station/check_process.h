// A check run as a process of its own, one per card: a crashed or hung
// check then ends no shift, the checks of several cards run at once, and
// each records its run as the check always does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "station/lane.h"

// A descriptor closed with its owner.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

class check_process {
public:
    // Starts program with the arguments (the program's path first); its
    // progress comes on a pipe at descriptor 3 (--progress-fd 3), its
    // standard output and error go to files of its own that no one else can
    // open. Throws std::runtime_error when it cannot be started.
    explicit check_process(const std::vector<std::string> &argv);
    ~check_process() = default;
    check_process(const check_process &) = delete;
    check_process &operator=(const check_process &) = delete;

    // The pipe to poll: readable when progress came or the check ended.
    int progress_fd() const { return progress_.get(); }

    // Reads what came; the progress lines complete so far, in order. ended()
    // is true once the pipe is closed: the check has ended.
    std::vector<std::string> read_progress();
    bool ended() const { return progress_.get() < 0; }

    // After ended(): waits for the process and gives its end.
    check_end finish();

private:
    pid_t pid_ = -1;
    unique_fd progress_, output_, errors_;
    std::string partial_;
};
