// The terminal-board tests: relay patterns and photo inputs on the chosen
// channel.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

// Writes of the board test after its four zeroing writes.
std::vector<std::string> step_writes(const outcome &o)
{
    std::vector<std::string> t = o.trace(), writes;
    for (size_t i = 4; i < t.size(); ++i)
        if (t[i][0] == 'W')
            writes.push_back(t[i]);
    return writes;
}

// Holds the test in a pause at the key check of the given step.
outcome board_held_at_step(const char *entry, std::vector<std::string> options, uint64_t step, keys more = keys())
{
    keys k;
    k.type(entry);
    k.events.insert(k.events.end(), more.events.begin(), more.events.end());
    k.at_check(step, "X");
    outcome o = scenario::run(options, k);
    EXPECT_EQ(o.end, outcome::blocked_for_key);
    return o;
}

TEST(BoardTests, EightRelayEightPhotoFirstStepOnChannelOne)
{
    outcome o = board_held_at_step("4", {"--attach", "8relay8photo", "--photo", "00A5"}, 1);
    const std::vector<std::string> expected = {"W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                               "W D000 01FF", "R D000 01A5"};
    EXPECT_EQ(o.trace(), expected);
    EXPECT_EQ(o.row(18), "         Loop:        0 10100101   00000001" + std::string(37, ' '));
    EXPECT_EQ(o.at(5, 20, 66), "1-4 : channel number   '+','-' : speed   space : pause  ESC : exit");
}

TEST(BoardTests, EightRelayEightPhotoWalksTheRelaysAndStartsAgainAtTheNinthStep)
{
    outcome o = board_held_at_step("4", {"--attach", "8relay8photo"}, 9);
    std::vector<std::string> w = step_writes(o);
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[0], "W D000 01FF");
    EXPECT_EQ(w[1], "W D000 02FF");
    EXPECT_EQ(w[7], "W D000 80FF");
    EXPECT_EQ(w[8], "W D000 01FF");
    EXPECT_EQ(o.at(10, 18, 34), "Loop:        8 11111111   00000001");
}

TEST(BoardTests, SixteenRelayStepsSixteenAndSeventeen)
{
    outcome o = board_held_at_step("6", {"--attach", "16relay"}, 17);
    std::vector<std::string> w = step_writes(o);
    ASSERT_EQ(w.size(), 17u);
    EXPECT_EQ(w[0], "W D000 0001");
    EXPECT_EQ(w[15], "W D000 8000");
    EXPECT_EQ(w[16], "W D000 0001");
    EXPECT_EQ(o.at(10, 18, 31), "Loop:       16 0000000000000001");
}

TEST(BoardTests, MenuKeysFiveAndSixRunTheSameTest)
{
    outcome five = board_held_at_step("5", {"--attach", "8ssr8logic"}, 3);
    outcome six = board_held_at_step("6", {"--attach", "8ssr8logic"}, 3);
    EXPECT_EQ(five.trace(), six.trace());
    EXPECT_EQ(five.row(18), six.row(18));
    EXPECT_EQ(five.row(20), six.row(20));
}

TEST(BoardTests, AChannelKeyMovesLaterWritesAndTheOldPortKeepsItsPattern)
{
    keys k;
    k.at_check(3, "3");
    outcome o = board_held_at_step("6", {"--attach", "16relay@3"}, 5, k);
    std::vector<std::string> w = step_writes(o);
    const std::vector<std::string> expected = {"W D000 0001", "W D000 0002", "W D000 0004", "W D004 0008",
                                               "W D004 0010"};
    EXPECT_EQ(w, expected);
    EXPECT_EQ(sim_latch(0), 0x0004);
    EXPECT_EQ(sim_latch(4), 0x0010);
}

TEST(BoardTests, SixteenPhotoWritesOnesEveryStepAndCountsFromZero)
{
    outcome o = board_held_at_step("7", {"--attach", "16photo", "--photo", "8001"}, 3);
    std::vector<std::string> t = o.trace();
    const std::vector<std::string> expected = {"W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                               "W D000 FFFF", "R D000 8001", "W D000 FFFF", "R D000 8001",
                                               "W D000 FFFF", "R D000 8001"};
    EXPECT_EQ(t, expected);
    EXPECT_EQ(o.at(10, 18, 31), "Loop:        2 1000000000000001");
    EXPECT_EQ(o.micros, 3u * 64000);
}

TEST(BoardTests, ChannelKeysInSingleStepModeSelectAndLetOneStepRun)
{
    for (const char *entry : {"4", "6", "7"}) {
        keys k;
        k.type(entry).at_check(1, " ").at_ms(10000, "4").at_ms(20000, "2");
        outcome o = scenario::run({}, k);
        std::vector<sim_access> steps;
        for (size_t i = 4; i < o.accesses.size(); ++i)
            if (o.accesses[i].op == 'W')
                steps.push_back(o.accesses[i]);
        ASSERT_EQ(steps.size(), 4u) << entry;
        EXPECT_EQ(steps[0].port, 0xD000);
        EXPECT_EQ(steps[1].port, 0xD000) << "the step after the space";
        EXPECT_EQ(steps[2].port, 0xD006) << "key 4";
        EXPECT_EQ(steps[2].micros, 10000000u);
        EXPECT_EQ(steps[3].port, 0xD002) << "key 2";
        EXPECT_EQ(steps[3].micros, 20000000u);
    }
}

TEST(BoardTests, ChannelKeysAreOrdinaryKeysInTheLoopbackAndOutputTests)
{
    keys k;
    k.type("2").at_check(2, "3").at_ms(1000, "x").at_check(5, "X");
    outcome o = scenario::run({}, k);
    for (const auto &a : o.accesses) {
        if (a.micros > 0) {
            EXPECT_TRUE(a.port == 0xD000 || a.port == 0xD002) << std::hex << a.port;
        }
    }
    EXPECT_GE(o.micros, 1000000u) << "the '3' paused the test";
}

} // namespace
