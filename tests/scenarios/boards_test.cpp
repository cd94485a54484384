// The terminal-board tests: relay patterns and photo inputs on the chosen
// channel.
#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

// Writes of the board test after its four zeroing writes.
std::vector<std::string> step_writes(const outcome &o)
{
    // Trace lines begin with W for a write or R for a read. Starting at index 4 drops the zeroing
    // writes, so element n of the result belongs to step n + 1. A trace of four lines or fewer
    // gives an empty list.
    std::vector<std::string> t = o.trace(), writes;
    for (size_t i = 4; i < t.size(); ++i)
        if (t[i][0] == 'W')
            writes.push_back(t[i]);
    return writes;
}

// Holds the test in a pause at the key check of the given step.
outcome board_held_at_step(const char *entry, std::vector<std::string> options, uint64_t step, keys more = keys())
{
    // The order is the menu entry, the caller's extra keys, then the X that pauses the test at the
    // given step. No key follows the X, so the run ends waiting for one, and screen, cursor and
    // trace are those of that step.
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
    // The high byte drives the relays and the low byte is written as ones. Reading back 01A5 gives
    // relay pattern 01 and inputs A5. Row 18 shows the low byte first: 10100101, then 00000001.
    outcome o = board_held_at_step("4", {"--attach", "8relay8photo", "--photo", "00A5"}, 1);
    const std::vector<std::string> expected = {"W D000 0000", "W D002 0000", "W D004 0000", "W D006 0000",
                                               "W D000 01FF", "R D000 01A5"};
    EXPECT_EQ(o.trace(), expected);
    EXPECT_EQ(o.row(18), "         Loop:        0 10100101   00000001" + std::string(37, ' '));
    EXPECT_EQ(o.at(5, 20, 66), "1-4 : channel number   '+','-' : speed   space : pause  ESC : exit");
    // The bits start at column 25: eight digits, three blanks and eight digits end at column 43,
    // so the cursor rests just after them.
    EXPECT_EQ(o.cursor_column, 44);
    EXPECT_EQ(o.cursor_row, 18);
}

TEST(BoardTests, EightRelayEightPhotoWalksTheRelaysAndStartsAgainAtTheNinthStep)
{
    outcome o = board_held_at_step("4", {"--attach", "8relay8photo"}, 9);
    std::vector<std::string> w = step_writes(o);
    // An assertion that stops the test, since the lines below index up to w[8].
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[0], "W D000 01FF");
    EXPECT_EQ(w[1], "W D000 02FF");
    EXPECT_EQ(w[7], "W D000 80FF");
    EXPECT_EQ(w[8], "W D000 01FF");
    // The loop number counts from zero and does not wrap with the pattern: the ninth step shows 8
    // while the relay byte is back at 00000001.
    EXPECT_EQ(o.at(10, 18, 34), "Loop:        8 11111111   00000001");
}

TEST(BoardTests, SixteenRelayStepsSixteenAndSeventeen)
{
    outcome o = board_held_at_step("6", {"--attach", "16relay"}, 17);
    std::vector<std::string> w = step_writes(o);
    // Sixteen steps move the single bit from 0001 to 8000, and the seventeenth starts again at
    // 0001. With no low byte of ones to write, the whole word is the relay pattern.
    ASSERT_EQ(w.size(), 17u);
    EXPECT_EQ(w[0], "W D000 0001");
    EXPECT_EQ(w[15], "W D000 8000");
    EXPECT_EQ(w[16], "W D000 0001");
    EXPECT_EQ(o.at(10, 18, 31), "Loop:       16 0000000000000001");
    EXPECT_EQ(o.cursor_column, 41);
    EXPECT_EQ(o.cursor_row, 18);
}

TEST(BoardTests, MenuKeysFiveAndSixRunTheSameTest)
{
    // Board and step are the same for both runs, so a difference in accesses or screen can come
    // only from the menu key.
    outcome five = board_held_at_step("5", {"--attach", "8ssr8logic"}, 3);
    outcome six = board_held_at_step("6", {"--attach", "8ssr8logic"}, 3);
    EXPECT_EQ(five.trace(), six.trace());
    EXPECT_EQ(five.row(18), six.row(18));
    EXPECT_EQ(five.row(20), six.row(20));
}

TEST(BoardTests, AChannelKeyMovesLaterStepsAndTheOldPortKeepsItsPattern)
{
    // The key comes at the key check of step 3; the run is held at step 5.
    const struct {
        const char *entry, *key;
        std::vector<std::string> options;
        std::vector<std::string> steps;  // the accesses after the four zeroing writes
        std::string bits;                // row 18 from column 25
        uint16_t old_port, old_latch, new_port, new_latch;
    } cases[] = {
        {"6", "3", {"--attach", "16relay@3"},
         {"W D000 0001", "W D000 0002", "W D000 0004", "W D004 0008", "W D004 0010"},
         "0000000000010000", 0, 0x0004, 4, 0x0010},
        // Channel 1 has no board and reads back its latch; channel 2 shows the
        // photo inputs of its own board.
        {"4", "2", {"--attach", "8relay8photo@2", "--photo", "00A5"},
         {"W D000 01FF", "R D000 01FF", "W D000 02FF", "R D000 02FF", "W D000 04FF", "R D000 04FF",
          "W D002 08FF", "R D002 08A5", "W D002 10FF", "R D002 10A5"},
         "10100101   00010000", 0, 0x04FF, 2, 0x10FF},
    };
    for (const auto &c : cases) {
        keys k;
        // The key is read after step 3 has made its accesses, so step 4 is the first on the new
        // channel. Channel n is at D000 + 2 * (n - 1): key 3 leads to D004. The pattern goes on
        // from where it was, 0004 to 0008, and does not start again.
        k.at_check(3, c.key);
        outcome o = board_held_at_step(c.entry, c.options, 5, k);
        std::vector<std::string> t = o.trace();
        EXPECT_EQ(std::vector<std::string>(t.begin() + 4, t.end()), c.steps) << c.options[1];
        // The text before the bits is 15 characters long, which from column 10 puts the bits at
        // column 25.
        EXPECT_EQ(o.at(10, 18, 15 + int(c.bits.size())), "Loop:        4 " + c.bits) << c.options[1];
        // The latch is asked of the simulator by port, not of the outcome, so these checks belong
        // before the next case runs. The old port still holds the pattern of step 3 because
        // nothing wrote to it after the change.
        EXPECT_EQ(sim_card_latch(c.old_port), c.old_latch) << c.options[1];
        EXPECT_EQ(sim_card_latch(c.new_port), c.new_latch) << c.options[1];
    }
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
    EXPECT_EQ(o.cursor_column, 41);
    EXPECT_EQ(o.cursor_row, 18);
    // Three steps of 64 ms each, 192000 microseconds in all; the zeroing writes add no time.
    EXPECT_EQ(o.micros, 3u * 64000);
}

TEST(BoardTests, ChannelKeysInSingleStepModeSelectAndLetOneStepRun)
{
    // '5' and '0', just outside the channel keys, are ordinary keys: one step
    // runs on the channel in force.
    for (const char *entry : {"4", "5", "6", "7"}) {
        keys k;
        // The space at the first check turns on single steps, and one more step follows it at
        // once. After that each key lets one step run: 4 and 2 also change the channel, 5 and 0
        // leave it at 4.
        k.type(entry).at_check(1, " ").at_ms(10000, "4").at_ms(20000, "5").at_ms(30000, "0").at_ms(40000, "2");
        outcome o = scenario::run({}, k);
        EXPECT_EQ(o.end, outcome::blocked_for_key) << entry;
        std::vector<sim_access> steps;
        // Tests 4 and 7 also read the port in each step, so counting writes alone gives one entry
        // per step for all four tests.
        for (size_t i = 4; i < o.accesses.size(); ++i)
            if (o.accesses[i].op == 'W')
                steps.push_back(o.accesses[i]);
        ASSERT_EQ(steps.size(), 6u) << entry;
        EXPECT_EQ(steps[0].port, 0xD000);
        EXPECT_EQ(steps[1].port, 0xD000) << "the step after the space";
        EXPECT_EQ(steps[2].port, 0xD006) << "key 4";
        // Key times are in milliseconds and access times in microseconds. Equal moments show that
        // the step waited for its key and that the new channel already held for that same step.
        EXPECT_EQ(steps[2].micros, 10000000u);
        EXPECT_EQ(steps[3].port, 0xD006) << "key 5";
        EXPECT_EQ(steps[3].micros, 20000000u);
        EXPECT_EQ(steps[4].port, 0xD006) << "key 0";
        EXPECT_EQ(steps[4].micros, 30000000u);
        EXPECT_EQ(steps[5].port, 0xD002) << "key 2";
        EXPECT_EQ(steps[5].micros, 40000000u);
    }
}

// The accesses of a run, each with its time: "W D000 0001 @66000".
std::vector<std::string> timed_trace(const outcome &o)
{
    // Line i of the trace is taken to describe access i, so both lists must have the same order
    // and length.
    std::vector<std::string> lines = o.trace();
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i] += " @" + std::to_string(o.accesses[i].micros);
    return lines;
}

TEST(BoardTests, ChannelKeysAreOrdinaryKeysInTheLoopbackAndOutputTests)
{
    // Each key comes at the key check of step 2 and is answered at 10 s.
    auto run_with = [](const char *entry, char key) {
        keys k;
        // The key under test pauses at step 2, the x at 10 s resumes, and Escape at the check of
        // step 4 leaves the test. That makes four steps.
        k.type(entry).at_check(2, std::string(1, key)).at_ms(10000, "x").at_check(4, "\x1b").value('k');
        return scenario::run({}, k);
    };
    const struct {
        const char *entry;
        size_t zeroing;      // accesses before the first step
        uint16_t last_port;  // the highest port a step touches
    } tests[] = {{"1", 0, 0xD006}, {"2", 4, 0xD002}};
    for (const auto &test : tests) {
        // A run with X, which is no channel key, is the reference. Comparing times as well as
        // ports also catches a key that changes only the pace.
        outcome ordinary = run_with(test.entry, 'X');
        for (char key : {'1', '2', '3', '4'}) {
            std::string name = std::string("test ") + test.entry + ", key " + key;
            outcome o = run_with(test.entry, key);
            EXPECT_EQ(o.end, outcome::blocked_for_key) << name;
            EXPECT_EQ(timed_trace(o), timed_trace(ordinary)) << name;
            // The pause: step 3 starts when the key that resumes it comes.
            std::vector<uint64_t> starts;
            // A write to D000 marks the start of a step. In test 2 the port limit D002 would
            // expose a move to channel 3 or 4; test 1 uses all four ports, so there the comparison
            // with the reference has to show it.
            for (size_t i = test.zeroing; i < o.accesses.size(); ++i) {
                const sim_access &a = o.accesses[i];
                EXPECT_TRUE(a.port >= 0xD000 && a.port <= test.last_port) << name << " " << std::hex << a.port;
                if (a.op == 'W' && a.port == 0xD000)
                    starts.push_back(a.micros);
            }
            ASSERT_EQ(starts.size(), 4u) << name;
            EXPECT_EQ(starts[2], 10000000u) << name;
        }
    }
}

} // namespace
