// The input test: all 64 lines read over and over, nothing written.
#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"

using scenario::keys;
using scenario::outcome;

namespace {

// Runs the input test, stopping the run at the given key check while the
// test still shows its rows.
outcome input_stopped_at_check(std::vector<std::string> options, uint64_t checks, keys k = keys())
{
    scenario::setup s;
    s.options = options;
    s.input = k;
    // The '3' that picks the input test in the menu goes in front of the caller's keys, because
    // the test has to be running before any of them counts.
    s.input.events.insert(s.input.events.begin(), {scenario::key_event::at_check, 0, '3'});
    // The run is cut off when it asks for the given check, so checks = 1 still lets the first step
    // read and show its rows. The value must be at least 1, since 0 would wrap around. ESC would
    // not do here: it leads back to a redrawn menu.
    s.max_key_checks = checks - 1;
    outcome o = scenario::run(s);
    EXPECT_EQ(o.end, outcome::limit_reached);
    return o;
}

TEST(InputTest, ReadsInItsOrderAndWritesNothing)
{
    outcome o = input_stopped_at_check({}, 3);
    // Each group is read high word first: D002 then D000, D006 then D004. Three steps of four
    // reads make the 12 entries.
    const std::vector<std::string> one_step = {"R D002 0000", "R D000 0000", "R D006 0000", "R D004 0000"};
    std::vector<std::string> t = o.trace();
    ASSERT_EQ(t.size(), 12u);
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i], one_step[i % 4]);
    EXPECT_EQ(o.micros, 0u) << "no wait between steps";
    EXPECT_EQ(o.row(20), std::string(80, ' ')) << "no help line";
}

TEST(InputTest, EachGroupShowsAtItsEndOfTheRow)
{
    // The row runs from U31 at the left to L0 at the right: U0 is character 31, L31 is character
    // 32 and L0 is character 63, counted from 0.
    const struct {
        std::vector<std::string> options;
        std::string row;
    } cases[] = {
        {{"--attach", "none", "--fault", "stuck1:L0"}, std::string(63, '0') + "1"},
        {{"--attach", "none", "--fault", "stuck1:L31"}, std::string(32, '0') + "1" + std::string(31, '0')},
        {{"--attach", "none", "--fault", "stuck1:U0"}, std::string(31, '0') + "1" + std::string(32, '0')},
        {{"--attach", "none", "--fault", "stuck1:U31"}, "1" + std::string(63, '0')},
        {{"--attach", "16photo@3", "--photo", "0000"}, std::string(64, '0')},
    };
    for (const auto &c : cases) {
        outcome o = input_stopped_at_check(c.options, 1);
        EXPECT_EQ(o.at(10, 19, 64), c.row) << c.options.back();
        EXPECT_EQ(o.at(10, 18, 14), "Loop:        0");
        EXPECT_EQ(o.cursor_column, 74);
        EXPECT_EQ(o.cursor_row, 19);
    }
}

TEST(InputTest, KeysOtherThanEscChangeNothing)
{
    keys k;
    // Plus, minus and space steer the other tests. Here they must neither add a wait nor hold the
    // loop, so 20 steps still make 80 reads in no time. The count starts at 0 and shows 19 on the
    // twentieth step.
    k.at_check(2, "+").at_check(3, "-").at_check(4, " ").at_check(5, "x").scan(0x48, 6);
    outcome o = input_stopped_at_check({}, 20, k);
    EXPECT_EQ(o.at(10, 18, 14), "Loop:       19");
    EXPECT_EQ(o.access_count, 20u * 4);
    EXPECT_EQ(o.micros, 0u);
}

TEST(InputTest, EscEndsItAndOneWaitingKeyIsDropped)
{
    keys k;
    // ESC at the fifth check ends the test, '7' is the waiting key that gets dropped, and 27 then
    // leaves the menu. A '7' that reached the menu would choose entry 7.
    k.type("3").at_check(5, "\x1b").value('7').value(27);
    outcome o = scenario::run({}, k);
    EXPECT_EQ(o.end, outcome::returned);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.access_count, 5u * 4);
}

TEST(InputTest, AMillionStepsCountOnWithoutDrift)
{
    scenario::setup s;
    // Only the number of accesses is kept, which spares storing nearly five million records.
    s.keep_accesses = false;
    s.options = {"--attach", "none", "--fault", "stuck1:U31", "--fault", "stuck1:L0"};
    s.input.type("3");
    s.max_key_checks = 1200000;  // stopped at the key check of the next step
    outcome o = scenario::run(s);
    EXPECT_EQ(o.at(10, 18, 14), "Loop:  1200000");
    EXPECT_EQ(o.at(10, 19, 64), "1" + std::string(62, '0') + "1");
    // Columns 74 to 80 must still be blank, and "Choose:" must stand untouched in row 17, after
    // more than a million redraws.
    EXPECT_EQ(o.row(19).substr(73), std::string(7, ' '));
    EXPECT_EQ(o.row(17).substr(0, 28), std::string(21, ' ') + "Choose:");
    EXPECT_EQ(o.access_count, 1200001u * 4);
}

} // namespace
