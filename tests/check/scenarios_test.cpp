// The check's own code against the simulated card on the harness's virtual
// clock: every single fault the simulator has, and a card that changes
// between passes.
#include "harness/harness.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "check/pass.h"
#include "platform/sim/sim_options.h"
#include "tests/check/expected.h"

namespace {

using namespace expected;

// The harness runs the check (built as its program) with simulator options.
scenario::outcome check(const scenario::setup &s)
{
    // The program must end by returning. The expectation doesn't stop the test, so the caller
    // still compares output and status, and a run that ended otherwise shows its error line first.
    scenario::outcome out = scenario::run(s);
    EXPECT_EQ(out.end, scenario::outcome::returned) << out.error_line;
    return out;
}

// For tests that look only at the output and the status: the list of accesses isn't kept. A test
// that needs more of the setup, such as a watch on the accesses, fills one itself and calls the
// overload above.
scenario::outcome check(const std::vector<std::string> &options)
{
    scenario::setup s;
    s.options = options;
    s.keep_accesses = false;
    return check(s);
}

int pair_of(int line) { return line < 32 ? line : 31 - (line - 32); }

// Every fault of one line, on every line: the pair it names and how.
TEST(check_single_faults, a_fault_of_one_line_names_its_pair)
{
    // Stuck and open verdicts take the pair, so L5 and U26 must give the same words. Driver and
    // receiver verdicts take the line itself, as the words depend on which end is dead.
    const struct {
        const char *kind;
        std::string (*verdict)(int line);
    } kinds[] = {
        {"stuck0:", [](int line) { return stuck_low(pair_of(line)); }},
        {"stuck1:", [](int line) { return stuck_high(pair_of(line)); }},
        {"open:", [](int line) { return open(pair_of(line)); }},
        {"driver:", dead_driver},
        {"receiver0:", [](int line) { return dead_receiver(line, 0); }},
        {"receiver1:", [](int line) { return dead_receiver(line, 1); }},
    };
    for (const auto &kind : kinds) {
        for (int line = 0; line < 64; ++line) {
            std::string fault = kind.kind + line_name(line);
            scenario::outcome out = check({"--fault", fault});
            // The whole output is compared, so a verdict on a second pair fails the test too. One
            // faulty pair leaves 31 of 32 good, over three passes.
            EXPECT_EQ(out.standard_output,
                      pair_label(pair_of(line)) + ": " + kind.verdict(line) + "\n" + verdict_line(31, 3))
                << fault;
            EXPECT_EQ(out.status, 1) << fault;
        }
    }
}

TEST(check_single_faults, a_short_names_both_pairs)
{
    for (int a = 0; a < 64; ++a) {
        // Starting at a + 1 takes each two lines once: 64 * 63 / 2 = 2016 runs.
        for (int b = a + 1; b < 64; ++b) {
            std::string fault = "short:" + line_name(a) + "+" + line_name(b);
            scenario::outcome out = check({"--fault", fault});
            // The report goes by pair number, not by the order in the option: L3+U30 joins pairs 3
            // and 1, and pair 1 comes first.
            int first = std::min(pair_of(a), pair_of(b)), second = std::max(pair_of(a), pair_of(b));
            if (first == second) {
                EXPECT_EQ(out.standard_output, verdict_line(32, 3)) << fault << ": joins what the connector joins";
                EXPECT_EQ(out.status, 0) << fault;
                continue;
            }
            EXPECT_EQ(out.standard_output, pair_label(first) + ": " + shorted_with_pair(second) + "\n" +
                                               pair_label(second) + ": " + shorted_with_pair(first) + "\n" +
                                               verdict_line(30, 3))
                << fault;
            EXPECT_EQ(out.status, 1) << fault;
        }
    }
}

// A contact that comes and goes: the same seed, the same run.
TEST(check_single_faults, a_flaky_line_is_intermittent_and_its_run_repeats)
{
    // The flaky line is in pair 5 each time, and the other faults are in pairs 9 and 31, so pair 5
    // has the first line of the report.
    const struct {
        std::vector<std::string> options;
        std::string also_reported;  // the other fault's line
    } cases[] = {
        {{"--fault", "flaky:L5"}, ""},
        {{"--fault", "flaky:U26", "--seed", "7"}, ""},
        {{"--fault", "flaky:L5", "--fault", "stuck0:L9"}, pair_label(9) + ": " + stuck_low(9) + "\n"},
        {{"--fault", "flaky:U26", "--fault", "driver:U0"}, pair_label(31) + ": " + dead_driver(32) + "\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> options = c.options;
        scenario::outcome out = check(options);
        SCOPED_TRACE(out.standard_output);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(check(options).standard_output, out.standard_output);
        std::string pair_5 = pair_label(5) + ": ";
        // Stops the test here if the output doesn't begin with pair 5, as the substr below would
        // throw on a shorter one.
        ASSERT_EQ(out.standard_output.rfind(pair_5, 0), 0u);
        std::string verdict = out.standard_output.substr(pair_5.size());
        // The fault may show in both directions or only from L5 to U26. How many passes fail
        // depends on the draws, so that part is left open.
        EXPECT_TRUE(verdict.rfind("intermittent: fails in ", 0) == 0 ||
                    verdict.rfind("L5 to U26: intermittent: fails in ", 0) == 0);
        size_t end_of_pair_5 = out.standard_output.find('\n') + 1;
        EXPECT_EQ(out.standard_output.substr(end_of_pair_5),
                  c.also_reported + verdict_line(c.also_reported.empty() ? 31 : 30, 3));
        // The second case now has two seeds, 7 and 12345; the later one has to win for its output
        // to change.
        options.insert(options.end(), {"--seed", "12345"});
        EXPECT_NE(check(options).standard_output, out.standard_output) << "another seed, other draws";
    }
}

sim_config card_with(const std::vector<std::string> &options)
{
    std::vector<std::string> args{"tarnovelix-check-sim"};
    args.insert(args.end(), options.begin(), options.end());
    // These point into the strings of args, which must not grow or go away before the parse is
    // done.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    sim_config config;
    char error[256];
    EXPECT_EQ(sim_options_parse(int(argv.size()), argv.data(), &config, error, sizeof error), sim_run) << error;
    return config;
}

// A pass ends with both groups written 0, which no pattern writes to the
// upper group: its second word written 0 right after its first.
struct end_of_pass {
    bool first_word_zeroed = false;
    bool seen(const sim_access &access)
    {
        // Worked out before the flag is overwritten with this access. Any access between the two
        // zero writes clears the flag, so only an unbroken pair counts.
        bool ends = first_word_zeroed && access.op == 'W' && access.port == 0xD006 && access.value == 0;
        first_word_zeroed = access.op == 'W' && access.port == 0xD004 && access.value == 0;
        return ends;
    }
};

struct changing_card {
    const char *name;
    std::vector<std::string> first_pass;
    std::vector<std::string> later_passes;
    // The whole standard output expected, summary line included.
    std::string report;
};

TEST(check_intermittent, a_card_that_changes_between_passes)
{
    const changing_card cases[] = {
        {"fault from the second pass on", {}, {"--fault", "stuck0:L5"},
         "pair 05 (L5-U26): intermittent: fails in 2 of 3 passes (2 and 3); in pass 2: " + stuck_low(5) + "\n" +
             verdict_line(31, 3)},
        {"fault gone after the first pass", {"--fault", "stuck0:L5"}, {},
         "pair 05 (L5-U26): intermittent: fails in 1 of 3 passes (1); in pass 1: " + stuck_low(5) + "\n" +
             verdict_line(31, 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The callback holds this and the detector below by reference, so both must outlive the
        // run.
        sim_config later = card_with(c.later_passes);
        scenario::setup s;
        s.options = c.first_pass;
        end_of_pass first;
        // Powering on again also ends the harness's watch of the accesses.
        s.on_access = [&first, &later](const sim_access &access) {
            // True at the last write of the first pass, so the card changes between passes and no
            // pass mixes readings of the two.
            if (first.seen(access))
                sim_card_power_on(&later);
        };
        scenario::outcome out = check(s);
        EXPECT_EQ(out.standard_output, c.report);
        // One failing pass of three is enough to fail the card, even when the later passes read
        // good.
        EXPECT_EQ(out.status, 1);
    }
}

} // namespace
