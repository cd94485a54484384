// The words of tarnovelix-results' command line as its commands take them:
// options of the form "--name VALUE" or "--name=VALUE", and the filters
// that choose the runs.
#pragma once

#include <functional>
#include <string>

#include "platform/command_line.h"
#include "results/figures.h"
#include "results/store.h"

// Bad usage (usage_error) makes the program say so and exit 2.
struct arguments : command_line {
    using command_line::command_line;
    // The word at hand, which is what; usage_error when the line has ended.
    std::string take(const char *what);
    // Bad usage, unless every word has been taken.
    void expect_done() const;
};

// The value of "--name VALUE" or "--name=VALUE" at the current word, or false.
bool option(arguments &args, const char *name, std::string *value);

// The filters after a command. own takes the command's other words, false
// for a word it does not know.
run_filter filters(arguments &args, const std::function<bool(arguments &)> &own = nullptr);

// The value of "--target PERCENT" at the current word, a first-pass yield
// target from 0 to 100, or false.
bool target_option(arguments &args, double *target);

// The filter's dates, which filters() reads as UTC days, as days of the
// clock's zone.
void dates_in_zone(run_filter &filter, const day_clock &clock);

// Which runs a filter chooses, in words, its dates as the clock's days:
// "runs from 2026-12-01 of station A".
std::string selection_text(const run_filter &filter, day_clock &clock);
