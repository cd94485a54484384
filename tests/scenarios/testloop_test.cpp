// What every test shares: bit rows and the key check's speed, pause and
// single-step control, seen through the loopback test on a good connector.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/screen.h"
#include "qc/qc.h"
#include "harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

const int esc = 27;

std::string bits_written(uint32_t x, int16_t n)
{
    screen_reset();
    gotoxy(1, 10);
    dumpbits(x, n);
    EXPECT_EQ(screen_cursor_column(), 1 + (n > 0 ? n : 0));
    return std::string(screen_row(10), 40);
}

TEST(Dumpbits, WritesTheLowNBitsHighestFirst)
{
    const struct {
        uint32_t x;
        int16_t n;
        std::string expected;
    } cases[] = {
        {5, 8, "00000101"},
        {0x80000000u, 32, "1" + std::string(31, '0')},
        {0xFFFF0001u, 16, "0000000000000001"},
        {0xFFFFFFFFu, 1, "1"},
        {0x12345678u, 0, ""},
        {0x12345678u, -3, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bits_written(c.x, c.n), c.expected + std::string(40 - c.expected.size(), ' ')) << c.x << "/" << c.n;
}

// Microseconds from each pin's first write to the next one's.
std::vector<uint64_t> pin_periods(const outcome &o)
{
    std::vector<uint64_t> starts, periods;
    for (const auto &a : o.accesses)
        if (a.op == 'W' && a.port == 0xD000)
            starts.push_back(a.micros);
    for (size_t i = 1; i < starts.size(); ++i)
        periods.push_back((starts[i] - starts[i - 1]) / 1000);
    return periods;
}

std::vector<uint64_t> ms(std::initializer_list<uint64_t> values) { return values; }

TEST(KeyCheck, PlusHalvesTheWaitDownToOneMillisecond)
{
    keys k;
    k.type("1").at_check(1, "+++++++").at_check(10, "\x1b").value('k');
    outcome o = scenario::run({}, k);
    // Each pin takes 2 ms of settling plus the wait in force at its verdict.
    EXPECT_EQ(pin_periods(o), ms({66, 34, 18, 10, 6, 4, 3, 3, 3}));
}

TEST(KeyCheck, MinusDoublesTheWaitUpTo512Milliseconds)
{
    keys k;
    k.type("1").at_check(1, "----").at_check(6, "\x1b").value('k');
    outcome o = scenario::run({}, k);
    EXPECT_EQ(pin_periods(o), ms({66, 130, 258, 514, 514}));
}

TEST(KeyCheck, AnotherKeyPausesAndTheNextKeyEvenEscOnlyResumes)
{
    keys k;
    k.type("1").at_check(3, "X").at_ms(10000, "\x1b").at_check(6, "\x1b").value('k');
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.end, outcome::blocked_for_key) << "ended at the menu";
    std::vector<uint64_t> periods = pin_periods(o);
    ASSERT_EQ(periods.size(), 5u);
    EXPECT_EQ(periods[0], 66u);
    EXPECT_EQ(periods[1], 66u);
    EXPECT_GE(periods[2], 9000u) << "paused after the third pin until the key at 10 s";
    EXPECT_EQ(periods[3], 66u);
    EXPECT_EQ(periods[4], 66u);
}

TEST(KeyCheck, InFreeRunningTheScanCodeOfAKeyIsTakenByThePause)
{
    keys k;
    k.type("1").scan(0x2D, 2).at_check(4, "\x1b").value('k');
    outcome o = scenario::run({}, k);
    EXPECT_EQ(pin_periods(o), ms({66, 66, 66})) << "Alt+X's scan code did not act as '-'";
}

// Number of pins that started in [from, to) ms.
int pins_between(const outcome &o, uint64_t from, uint64_t to)
{
    int pins = 0;
    for (const auto &a : o.accesses)
        if (a.op == 'W' && a.port == 0xD000 && a.micros >= from * 1000 && a.micros < to * 1000)
            ++pins;
    return pins;
}

TEST(KeyCheck, SpaceSingleStepsAndASecondSpaceRunsFreeAgain)
{
    keys k;
    k.type("1").at_check(2, " ").at_ms(10000, "X").at_ms(20000, "X").at_ms(30000, "X").at_ms(40000, " ");
    k.at_check(12, "\x1b").value('k');
    outcome o = scenario::run({}, k);
    // Pins 1 and 2 run at once: the step after the space is not held.
    EXPECT_EQ(pins_between(o, 0, 10000), 3);
    EXPECT_EQ(pins_between(o, 10000, 20000), 1);
    EXPECT_EQ(pins_between(o, 20000, 30000), 1);
    EXPECT_EQ(pins_between(o, 30000, 40000), 1);
    // The second space: one more step, then free running until ESC.
    EXPECT_EQ(pins_between(o, 40000, 50000), 6);
}

TEST(KeyCheck, WithStepSetTheLeadingZeroRunsAStepAndTheScanCodeActsNext)
{
    keys k;
    k.type("1").at_check(1, " ").scan(0x2D).at_ms(5000, "y").at_ms(6000, " ").at_check(8, "\x1b").value('k');
    outcome o = scenario::run({}, k);
    std::vector<uint64_t> periods = pin_periods(o);
    ASSERT_GE(periods.size(), 5u);
    // After the 0 and the 2Dh the wait doubled: the pins from then on take 130 ms.
    EXPECT_EQ(periods[periods.size() - 1], 130u);
    EXPECT_EQ(periods[periods.size() - 2], 130u);
}

TEST(LeavingATest, EveryOtherTestDropsOneWaitingKey)
{
    for (const char *entry : {"2", "3", "4", "5", "6", "7"}) {
        keys k;
        k.type(entry).at_check(2, "\x1b").value('7').value(esc);
        outcome o = scenario::run({}, k);
        // The '7' behind the ESC was dropped, not taken as the next menu
        // key, so the ESC after it left the menu.
        EXPECT_EQ(o.end, outcome::returned) << entry;
        EXPECT_EQ(o.status, 0) << entry;
    }
}

} // namespace

namespace {

TEST(CtrlC, SeenWaitingByKbhitEndsTheProgramButGetchReturnsItAsThree)
{
    for (const char *entry : {"1", "2", "3", "4", "5", "6", "7"}) {
        keys during_test;
        during_test.type(entry).at_check(3, "\x03");
        outcome o = scenario::run({}, during_test);
        EXPECT_EQ(o.end, outcome::interrupted) << entry;
        EXPECT_EQ(o.status, 130) << entry;
        EXPECT_EQ(o.key_checks, 3u) << entry;
    }

    keys at_menu;
    at_menu.value(3).value(esc);
    outcome menu = scenario::run({}, at_menu);
    EXPECT_EQ(menu.end, outcome::returned) << "the menu's getch takes Ctrl-C as a key it ignores";
    EXPECT_EQ(menu.status, 0);

    keys paused;
    paused.type("1").at_check(2, "X").at_ms(5000, "\x03").at_check(4, "\x1b").value('k');
    outcome pause = scenario::run({}, paused);
    EXPECT_EQ(pause.end, outcome::blocked_for_key) << "the pause's getch took the 3 and the test went on";
    EXPECT_EQ(pause.key_checks, 4u);
}

} // namespace
