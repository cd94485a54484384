// The loopback test on the simulated card: what each step does at the ports,
// what the rows show, and what each wiring fault gives.
#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

// Runs the loopback test until ESC is seen at the given key check (the
// check of pin checks-1 counted from the start), then answers the prompt.
outcome loopback_until_check(std::vector<std::string> options, uint64_t checks, bool keep = true)
{
    scenario::setup s;
    s.options = options;
    s.keep_accesses = keep;
    s.input.type("1").at_check(checks, "\x1b");
    return scenario::run(s);
}

int pins_started(const outcome &o)
{
    int pins = 0;
    for (const auto &a : o.accesses)
        pins += a.op == 'W' && a.port == 0xD000;
    return pins;
}

TEST(Loopback, OneStepInOrderWithItsSettlingWaits)
{
    outcome o = loopback_until_check({}, 1);
    ASSERT_EQ(o.accesses.size(), 6u);
    const char *order[] = {"W D000 0001", "W D002 0000", "W D004 FFFF", "W D006 FFFF", "R D004 0000", "R D006 8000"};
    const uint64_t at_ms[] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(o.trace()[i], order[i]);
        EXPECT_EQ(o.accesses[i].micros / 1000, at_ms[i]) << order[i];
    }
}

TEST(Loopback, PinZeroAndPinThirtyOneRows)
{
    outcome first = loopback_until_check({}, 1);
    EXPECT_EQ(first.end, outcome::blocked_for_key) << "waits at the prompt";
    EXPECT_EQ(first.at(3, 18, 27), "Loop:      1 Error :      0");
    EXPECT_EQ(first.row(19), "  Testing Pin: 0  Output: 00000001  Input:80000000  Correct:80000000  OK        ");
    EXPECT_EQ(first.at(10, 20, 43), "'+','-' : speed   space : pause  ESC : exit");
    // The prompt covers all of "Choose:" but its last two characters.
    EXPECT_EQ(first.row(17).substr(0, 30), "  Press any key when readye:  ");
    EXPECT_EQ(first.cursor_column, 27);
    EXPECT_EQ(first.cursor_row, 17);

    outcome last = loopback_until_check({}, 32);
    EXPECT_EQ(last.at(3, 19, 73), "Testing Pin:31  Output: 80000000  Input:00000001  Correct:00000001  OK   ");
    EXPECT_EQ(last.at(3, 18, 27), "Loop:      1 Error :      0");
}

TEST(Loopback, AGoodConnectorGivesNoErrorOverSeveralPasses)
{
    outcome o = loopback_until_check({}, 3 * 32 + 5);
    EXPECT_EQ(o.at(3, 18, 27), "Loop:      4 Error :      0");
    EXPECT_EQ(o.at(3, 19, 73), "Testing Pin: 4  Output: 00000010  Input:08000000  Correct:08000000  OK   ");
    EXPECT_TRUE(o.beeps.empty());
    EXPECT_EQ(pins_started(o), 3 * 32 + 5);
    // Every good pin waits its 64 ms after the 2 ms of settling.
    EXPECT_EQ(o.micros, uint64_t(3 * 32 + 5) * 66000);
}

std::vector<int> all_but(int good_pin)
{
    std::vector<int> pins;
    for (int pin = 0; pin < 32; ++pin)
        if (pin != good_pin)
            pins.push_back(pin);
    return pins;
}

TEST(Loopback, EachFaultGivesItsErrorsAndBeeps)
{
    const struct {
        std::vector<std::string> options;
        std::vector<int> failing;  // the pins of a pass that fail
    } cases[] = {
        {{"--fault", "stuck0:L5"}, {5}},
        {{"--fault", "stuck0:U26"}, {5}},
        {{"--fault", "stuck1:L5"}, all_but(5)},
        {{"--fault", "stuck1:U0"}, all_but(31)},
        {{"--fault", "open:L5"}, all_but(5)},
        {{"--fault", "open:U26"}, all_but(5)},
        {{"--fault", "short:L1+L2"}, {1, 2}},
        {{"--fault", "short:L1+L30"}, {1, 30}},
        {{"--attach", "none"}, all_but(-1)},
    };
    for (const auto &c : cases) {
        // ESC at the key check of the last pin of the second pass.
        outcome o = loopback_until_check(c.options, 2 * 32);
        std::string name = c.options[1];
        int errors_per_pass = int(c.failing.size());
        EXPECT_EQ(o.beeps.size(), size_t(2 * errors_per_pass)) << name;
        // The row shows the count before the last pin's verdict.
        bool last_fails = c.failing.back() == 31;
        char row[40];
        snprintf(row, sizeof row, "Loop:      2 Error : %6d", 2 * errors_per_pass - (last_fails ? 1 : 0));
        EXPECT_EQ(o.at(3, 18, 27), row) << name;
        // Which pins beeped: a beep comes at the time of its pin's reads.
        std::vector<int> failing;
        int pin = 0;
        for (const auto &a : o.accesses) {
            if (a.op != 'R' || a.port != 0xD006)
                continue;
            for (const auto &b : o.beeps)
                if (b.micros == a.micros && pin < 32)
                    failing.push_back(pin);
            ++pin;
        }
        EXPECT_EQ(failing, c.failing) << name;
    }
}

TEST(Loopback, WithNoConnectorEveryPinFailsAtFullSpeed)
{
    outcome o = loopback_until_check({"--attach", "none"}, 32 + 1);
    EXPECT_EQ(o.beeps.size(), 33u);
    EXPECT_EQ(o.at(3, 18, 27), "Loop:      2 Error :     32");
    EXPECT_EQ(o.row(19), "  Testing Pin: 0  Output: 00000001  Input:FFFFFFFF  Correct:80000000 Error      ");
    // Only the 2 ms of settling per pin: no wait after a failing pin.
    EXPECT_EQ(o.micros, uint64_t(33) * 2000);
}

TEST(Loopback, BothVerdictsTakeSevenColumnsAndOverwriteEachOther)
{
    // Pin 5 fails, pin 6 passes over its row.
    outcome failing = loopback_until_check({"--fault", "stuck0:L5"}, 6);
    EXPECT_EQ(failing.at(69, 19, 8), " Error  ");
    EXPECT_EQ(failing.beeps.size(), 1u);
    outcome after = loopback_until_check({"--fault", "stuck0:L5"}, 7);
    EXPECT_EQ(after.at(69, 19, 8), "  OK    ");
}

TEST(Loopback, EscMidPassLeavesTheLowerGroupAtThatPinAndTouchesNothingMore)
{
    outcome o = loopback_until_check({}, 20);
    EXPECT_EQ(o.trace().back(), "R D006 0000");
    EXPECT_EQ(sim_card_latch(0), 0x0000);
    EXPECT_EQ(sim_card_latch(2), 0x0008) << "pin 19 still driven";
    EXPECT_EQ(pins_started(o), 20);
}

TEST(Loopback, AKeyAtThePromptReturnsToTheMenu)
{
    keys k;
    k.type("1").at_check(3, "\x1b").value('k').value(27);
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.end, outcome::returned);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.at(22, 17, 7), "Choose:");
    EXPECT_EQ(o.row(18), std::string(80, ' '));
    EXPECT_EQ(o.row(20), std::string(80, ' '));
}

TEST(Loopback, CountsAreSixteenBitAndGoFrom32767ToMinus32768)
{
    // With no connector 32 errors a pass: after 1024 passes the count wraps.
    outcome errors = loopback_until_check({"--attach", "none"}, 1024 * 32 + 1, false);
    EXPECT_EQ(errors.at(3, 18, 27), "Loop:   1025 Error : -32768");
    outcome before = loopback_until_check({"--attach", "none"}, 1024 * 32, false);
    EXPECT_EQ(before.at(3, 18, 27), "Loop:   1024 Error :  32767");
}

TEST(Loopback, AMillionPinsAtFullSpeedWrapThePassCount)
{
    scenario::setup s;
    s.keep_accesses = false;
    const uint64_t pins = 32767ull * 32 + 1;
    s.input.type("1").at_check(1, "++++++").at_check(pins, "\x1b");
    outcome o = scenario::run(s);
    EXPECT_EQ(o.at(3, 18, 27), "Loop: -32768 Error :      0");
    EXPECT_EQ(o.at(3, 19, 73), "Testing Pin: 0  Output: 00000001  Input:80000000  Correct:80000000  OK   ");
    EXPECT_EQ(o.access_count, pins * 6);
    EXPECT_TRUE(o.beeps.empty());
    EXPECT_EQ(o.row(17).substr(2, 24), "Press any key when ready");
}

} // namespace
