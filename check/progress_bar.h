// A bar on standard error while the check runs, for an operator who watches:
// one line that fits the terminal's width as it is at each update, without
// the program's name where it is narrow, just the percentage where narrower.
// Nothing is shown where standard error is not a terminal.
#pragma once

#include <stddef.h>

#include <string>

class progress_bar {
public:
    explicit progress_bar(long steps);

    void step_done();
    // The line taken back, before the verdict is written.
    void clear();

private:
    static constexpr size_t widest_bar = 40;

    static size_t usable_columns();
    static std::string bar_line(int percent, size_t columns);

    long steps_;
    bool shown_;
    long done_ = 0;
    int percent_shown_ = -1;
    size_t length_shown_ = 0;
};
