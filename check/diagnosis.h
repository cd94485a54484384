// Diagnosis of the loopback readings: which line pair is faulty, and how.
//
// Line pair k is lower line Lk and upper line U(31-k), joined by the loopback
// connector. A pass drives the lower group with a walking one, then a walking
// zero, and reads the upper group, written 1 just before, at each step.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

enum { line_pairs = 32 };

// The upper group as read at each step of one pass, indexed by pin.
struct pass_readings {
    uint32_t walking_one[line_pairs];   // lower group driven with 1 << pin
    uint32_t walking_zero[line_pairs];  // lower group driven with ~(1 << pin)
};

enum class pair_state { good, stuck_low, open_or_stuck_high, shorted, crossed, erratic, intermittent };

struct pair_verdict {
    pair_state state;
    std::string message;  // plain words: "good", "stuck low: L5 or U26, ..."
    long failed_passes;
};

// "stuck_low", "open_or_stuck_high", ...
const char *pair_state_id(pair_state state);

// "pair 05 (L5-U26)"
std::string pair_name(int pair);
// "L5", "U26"
std::string lower_line_name(int pair);
std::string upper_line_name(int pair);
// "1 pass", "3 passes"
std::string passes_counted(long passes);

typedef std::array<pair_verdict, line_pairs> pair_verdicts;

// Takes the passes one at a time, so that a long run keeps no readings.
class pair_diagnosis {
public:
    void add_pass(const pass_readings &readings);
    pair_verdicts verdicts() const;

private:
    struct history {
        pair_verdict first_pass{pair_state::good, "good", 0};
        bool same_every_pass = true;
        long failed_passes = 0;
        long first_failed_pass = 0;  // 1-based
        pair_verdict first_failure{pair_state::good, "good", 0};
    };
    long passes_ = 0;
    std::array<history, line_pairs> pairs_;
};

pair_verdicts diagnose(const std::vector<pass_readings> &passes);
