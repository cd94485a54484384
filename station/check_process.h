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

    // The descriptor to poll: readable when progress came, then, once the
    // check has closed its pipe, when it has ended.
    int wait_fd() const { return progress_.get() >= 0 ? progress_.get() : exit_watch_.get(); }

    // Reads what came; the progress lines complete so far, in order.
    std::vector<std::string> read_progress();

    // Once the check has ended: its end, and true. A check may close its
    // pipe long before it ends (it sends its run to the store after its
    // verdict), and is not waited for meanwhile.
    bool finished(check_end *end);

private:
    pid_t pid_ = -1;
    unique_fd progress_, output_, errors_;
    unique_fd exit_watch_;  // the process' pidfd: readable once it has ended
    std::string partial_;
};
