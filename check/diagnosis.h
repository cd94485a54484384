// Diagnosis of the loopback readings: which line pair is faulty, how, and in
// which direction.
//
// Line pair k is lower line Lk and upper line U(31-k), joined by the loopback
// connector. A pass drives the lower group with a set of patterns, the upper
// group written 1 (released) before, and reads both groups back after each
// pattern; then the same the other way round. In the direction from the lower
// group, Lk drives and U(31-k) receives; in the other, U(31-k) drives and Lk
// receives.
#pragma once

#include <stdint.h>

#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "check/settle_limits.h"
#include "record/line_names.h"
#include "record/pass_range.h"
#include "record/settle_time.h"
#include "record/verdict.h"

// One pattern of a pass: the driving group written, both groups read back.
// Bit n is line n of its group (Ln or Un).
struct step_reading {
    uint32_t pattern;   // written to the driving group
    uint32_t received;  // the receiving group, written all 1s, as read
    uint32_t driven;    // the driving group as read back
};

enum { most_patterns = 128 };  // a direction
// Bit i: what a line read at pattern i.
typedef std::bitset<most_patterns> pattern_reads;


// How long after writing a pattern a pair's two lines were still seen reading
// other than it asks, the longest over some patterns, in microseconds, by
// direction then pair; 0 where they read it at once, -1 where they never did.
struct settle_times {
    std::array<std::array<long, line_pairs>, direction_count> micros;
    settle_times()
    {
        for (auto &way : micros)
            way.fill(-1);
    }
};

struct pass_readings {
    std::vector<step_reading> steps[direction_count];  // by direction
    settle_times settled_in;
};

// "2", "2 and 5", "1 to 3, 5 and 9"
std::string passes_listed(const std::vector<pass_range> &passes);

// Which limit named a direction marginal: the share of the budget, which
// comes first, or the part's earlier cards.
enum class marginal_limit { none, budget_share, part_population };

struct direction_verdict {
    pair_state state;
    std::string message;           // plain words: "good", "dead driver: L5 cannot pull its line low"
    long failed_passes;            // how many passes this direction failed in
    std::vector<pass_range> failing;  // which, in order
    long settle_micros = -1;       // the longest its lines were seen unsettled, over the passes; -1: never settled
    bool marginal = false;         // beyond marginal_beyond_micros or part_limit in some pass
    marginal_limit marginal_by = marginal_limit::none;
    settle_limit part_limit = {};  // what the part's earlier cards set, where they were read
};

// The limit that named a direction marginal: "250 us", or "21 us, the limit
// of 12 earlier cards of the part (median 3 us)".
std::string marginal_limit_text(const direction_verdict &verdict);

struct pair_verdict {
    pair_state state;    // good when both directions are; else that of the first that fails
    bool marginal = false;  // either direction is
    std::string message; // both directions' findings in one line
    long failed_passes;  // passes in which either direction failed
    std::vector<pass_range> failing;
    std::array<direction_verdict, direction_count> directions;  // by direction
};

// "1 pass", "3 passes"
std::string passes_counted(long passes);

typedef std::array<pair_verdict, line_pairs> pair_verdicts;

// Takes the passes one at a time, so that a long run keeps no readings.
class pair_diagnosis {
public:
    // marginal_fails: a direction that is good but marginal fails as marginal.
    // limits: those the part's earlier cards set, beside the budget's share.
    explicit pair_diagnosis(bool marginal_fails = false, const settle_limits &limits = {})
        : marginal_fails_(marginal_fails), limits_(limits)
    {
    }
    void add_pass(const pass_readings &readings);
    pair_verdicts verdicts() const;

    // The verdict of each pair and direction on one pass alone, by
    // direction then pair.
    struct finding {
        pair_state state;
        std::string message;
        pattern_reads evidence;  // what the receiving line read, where the message cannot say it
        bool operator==(const finding &other) const
        {
            return state == other.state && message == other.message && evidence == other.evidence;
        }
    };
    typedef std::array<std::array<finding, line_pairs>, direction_count> pass_findings;
    static pass_findings judge(const pass_readings &readings);

private:
    struct failures {
        long count = 0;
        std::vector<pass_range> passes;
        void add(long pass);
    };
    struct history {
        finding first_pass;
        bool same_every_pass = true;
        failures failed;
        finding first_failure;
        long first_failed_pass = 0;
        long settle_micros = -1;
        failures marginal;
        bool beyond_budget_share = false;
    };
    bool marginal_fails_;
    settle_limits limits_;
    long passes_ = 0;
    std::array<std::array<history, line_pairs>, direction_count> directions_;
    std::array<failures, line_pairs> pairs_;
};

pair_verdicts diagnose(const std::vector<pass_readings> &passes, bool marginal_fails = false,
                       const settle_limits &limits = {});

// A driving line whose walking zero, added to the patterns of one direction
// so far, tells whether it is among the sources of a line that the readings
// leave open; -1 when they leave none open that such a pattern can decide.
int line_left_open(const std::vector<step_reading> &steps);
