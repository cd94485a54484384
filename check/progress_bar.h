// A bar on standard error while the check runs, for an operator who watches:
// one line that fits the terminal's width as it is at each update, without
// the program's name where it is narrow, just the percentage where narrower.
// Nothing is shown where standard error is not a terminal. Also, for a
// program that shows the progress itself, a line "DONE TOTAL" at each
// percent on a descriptor of its own.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

class progress_bar {
public:
    // progress_fd: the program's descriptor, or -1.
    progress_bar(long steps, int progress_fd);

    void step_done();
    // After the passes, where some pairs are marginal: "marginal 05 12" on
    // the program's descriptor, the pairs' numbers in order.
    void tell_marginal(const std::vector<int> &pairs);
    // The line taken back, before the verdict is written.
    void clear();

private:
    static constexpr size_t widest_bar = 40;

    void tell_progress();
    void tell(const std::string &line);
    static size_t usable_columns();
    static std::string bar_line(int percent, size_t columns);

    long steps_;
    bool shown_;
    int progress_fd_;
    long done_ = 0;
    int percent_shown_ = -1;
    size_t length_shown_ = 0;
};
