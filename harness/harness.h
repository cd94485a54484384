// Scenario harness: runs the program's own menu and tests against the
// simulated card, the virtual screen, a scripted keyboard and a virtual clock.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_card.h"
#include "platform/sim/sim_trace.h"

namespace scenario {

// A key value that becomes available at a virtual time or once the program
// has made a number of key checks (kbhit calls) since the run began.
struct key_event {
    enum { at_time, at_check } trigger;
    uint64_t when;  // microseconds, or key checks
    int value;
};

class keys {
public:
    // The values of each character, available from the start.
    keys &type(const std::string &text);
    // Values that arrive at a virtual time (ms since the start).
    keys &at_ms(uint64_t ms, const std::string &text);
    // Values that arrive once the program has made this many key checks.
    keys &at_check(uint64_t checks, const std::string &text);
    // A key without a character code: 0, then its scan code.
    keys &scan(int code, uint64_t at_check_count = 0);
    keys &value(int v, uint64_t at_check_count = 0);

    std::vector<key_event> events;
};

struct beep {
    uint64_t micros;
    uint64_t checks;
};

struct outcome {
    enum end_kind { returned, failed, interrupted, blocked_for_key, limit_reached } end;
    int status;  // main's return value, or 2 on failure
    std::string screen[25];
    int cursor_column, cursor_row;
    std::vector<sim_access> accesses;
    uint64_t access_count;
    std::vector<beep> beeps;
    uint64_t micros;
    uint64_t key_checks;
    std::string standard_output;
    std::string error_line;

    // Row 1 to 25, 80 characters.
    const std::string &row(int r) const { return screen[r - 1]; }
    // Columns first..first+length-1 of a row (1-based).
    std::string at(int column, int row, int length) const { return screen[row - 1].substr(column - 1, length); }
    std::string text() const;
    // The accesses as trace lines without time: "W D000 0001".
    std::vector<std::string> trace() const;
};

struct setup {
    std::vector<std::string> options;          // tarnovelix-qc-sim's options
    std::vector<sim_device> extra_devices;
    keys input;
    uint64_t max_micros = 3600ull * 1000000;   // virtual time before the run is stopped
    uint64_t max_key_checks = 10000000;
    bool keep_accesses = true;
    // Called for every port access (after it is recorded).
    std::function<void(const sim_access &)> on_access;
};

outcome run(const setup &s);

// Powers the simulated PC on with tarnovelix-qc-sim's options and the extra
// functions, without running the program. Returns false (and says why in a
// test failure) if the options are bad.
bool power_on(const std::vector<std::string> &options, const std::vector<sim_device> &extra = {});

// Runs the menu with the given options and keys.
outcome run(const std::vector<std::string> &options, const keys &input);

} // namespace scenario
