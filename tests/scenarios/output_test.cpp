// The output test: one lit line walking through all 64 lines.
#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

// After ESC the program is back in the menu with no keys left and blocks there. The trace
// therefore ends with the writes of the step at which ESC was seen.
outcome output_until_check(uint64_t checks)
{
    keys k;
    k.type("2").at_check(checks, "\x1b");
    return scenario::run({}, k);
}

// Runs the output test and holds it in a pause at the key check of step
// `checks`, so the screen still shows that step.
outcome output_held_at_check(uint64_t checks)
{
    keys k;
    // The 'X' starts a pause, and as no further key follows, the run blocks inside it. With ESC
    // the menu would have replaced the rows.
    k.type("2").at_check(checks, "X");
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.end, outcome::blocked_for_key);
    return o;
}

std::string lit_row(int line)  // 0..63, 0 the rightmost
{
    std::string row(64, '0');
    row[63 - line] = '1';
    return row;
}

TEST(OutputTest, FirstStepZeroesAllPortsThenLightsLowerLineZero)
{
    outcome o = output_until_check(1);
    EXPECT_EQ(o.end, outcome::blocked_for_key) << "back at the menu";
    std::vector<std::string> t = o.trace();
    // The four zero writes come once, before the first step. After them a step writes only the two
    // words of its own group, low word first.
    const std::vector<std::string> expected = {"W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                               "W D000 0001", "W D002 0000"};
    EXPECT_EQ(t, expected);
}

TEST(OutputTest, RowsOfTheFirstStep)
{
    outcome o = output_held_at_check(1);
    EXPECT_EQ(o.at(10, 18, 14), "Loop:        0");
    EXPECT_EQ(o.at(10, 19, 64), lit_row(0));
    EXPECT_EQ(o.at(10, 20, 43), "'+','-' : speed   space : pause  ESC : exit");
    EXPECT_EQ(o.cursor_column, 74);
    EXPECT_EQ(o.cursor_row, 19);
}

TEST(OutputTest, StepSeventeenDrivesTheHighWordOfTheLowerGroup)
{
    outcome o = output_until_check(17);
    std::vector<std::string> t = o.trace();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "W D000 0000");
    EXPECT_EQ(t[t.size() - 1], "W D002 0001");
    // The 64 ms wait comes before the key check, so 17 full waits have passed when ESC is seen.
    EXPECT_EQ(o.micros, 17u * 64000);
}

TEST(OutputTest, AfterThe32ndStepTheLowerGroupIsSwitchedOffAndTheUpperGroupStarts)
{
    outcome o = output_held_at_check(33);
    std::vector<std::string> t = o.trace();
    // Four opening writes, two for each of the 33 steps, and two that switch the lower group off
    // make 72.
    ASSERT_EQ(t.size(), 4u + 33 * 2 + 2);
    EXPECT_EQ(std::vector<std::string>(t.end() - 6, t.end() - 4),
              (std::vector<std::string>{"W D000 0000", "W D002 8000"}));
    EXPECT_EQ(std::vector<std::string>(t.end() - 4, t.end()),
              (std::vector<std::string>{"W D000 0000", "W D002 0000", "W D004 0001", "W D006 0000"}));
    EXPECT_EQ(o.at(10, 18, 14), "Loop:       32");
    EXPECT_EQ(o.at(10, 19, 64), lit_row(32));
    EXPECT_EQ(o.row(19).substr(9, 64), std::string(31, '0') + "1" + std::string(32, '0'));
}

TEST(OutputTest, TheSecondPassSwitchesOffTheUpperGroupAndWalksTheLowerAgain)
{
    outcome o = output_held_at_check(65);
    std::vector<std::string> t = o.trace();
    // The upper group is cleared before the lower one is lit, so two lines are never on together.
    // The lit line starts over at 0 while the step count runs on to 64.
    EXPECT_EQ(std::vector<std::string>(t.end() - 4, t.end()),
              (std::vector<std::string>{"W D004 0000", "W D006 0000", "W D000 0001", "W D002 0000"}));
    EXPECT_EQ(o.at(10, 18, 14), "Loop:       64");
    EXPECT_EQ(o.at(10, 19, 64), lit_row(0));
}

TEST(OutputTest, EscLeavesTheLitLineOn)
{
    outcome o = output_until_check(40);
    EXPECT_EQ(sim_card_latch(4), 0x0080);
    EXPECT_EQ(sim_card_latch(6), 0x0000);
    EXPECT_EQ(sim_card_latch(0), 0x0000);
    EXPECT_EQ(o.trace().back(), "W D006 0000");
}

TEST(OutputTest, InSingleStepModeEachKeyMovesTheLitLineByOnePlace)
{
    keys k;
    // The space at the first check switches to single steps, and the two timed keys arrive at 10
    // and 20 seconds of simulated time. The last access at exactly 20000000 microseconds shows
    // that a key is answered without a further wait.
    k.type("2").at_check(1, " ").at_ms(10000, "a").at_ms(20000, "b");
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.end, outcome::blocked_for_key);
    // Step 2 ran after the space, then one step for each of 'a' and 'b'.
    EXPECT_EQ(o.at(10, 19, 64), lit_row(3));
    EXPECT_EQ(o.at(10, 18, 14), "Loop:        3");
    EXPECT_EQ(o.access_count, 4u + 4 * 2);
    EXPECT_EQ(o.accesses.back().micros, 20000000u);
}

TEST(OutputTest, TheStepCountIsThirtyTwoBitAndShownWithEightPlaces)
{
    // The terminal-board tests count their steps the same way.
    for (const char *entry : {"2", "6"}) {
        scenario::setup s;
        s.keep_accesses = false;
        // The plus keys shorten the waits for the long run. The count starts at 0, so check 100001
        // shows 100000; kept in 16 bits it would have come out as -31072.
        s.input.type(entry).at_check(1, "++++++").at_check(100001, "X");
        // The largest 64-bit value keeps the limit on simulated time from ending the run first.
        s.max_micros = ~0ull;
        outcome o = scenario::run(s);
        EXPECT_EQ(o.at(10, 18, 14), "Loop:   100000") << entry;
    }
}

} // namespace
