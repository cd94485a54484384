// The diagnosis on its own: readings made up to the verdicts, where no card
// of the simulator reads so (readings that fit no wiring), and its account
// of many passes. Cards of the simulator go through the check's own passes
// in the scenario tests.
#include "check/diagnosis.h"
#include "check/patterns.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The one is unsigned and 32 bits wide, so n may run from 0 to 31; a shift by 32 would be
// undefined.
uint32_t bit(int n) { return uint32_t(1) << n; }

// Turns a mask of one group's lines into the mask of their partners, Lk facing U(31-k): bit 5
// becomes bit 26. Applied twice it gives the mask back, so it serves both directions.
uint32_t mirrored(uint32_t lines)
{
    uint32_t joined = 0;
    for (int n = 0; n < 32; ++n)
        if (lines & bit(n))
            joined |= bit(31 - n);
    return joined;
}

// A card whose connector is whole, but for the pairs held low (bit k: pair k).
struct card {
    uint32_t pairs_low = 0;

    // Plays one pass over the screen patterns in both directions, the lower group's steps at index
    // 0 and the upper's at index 1. A held pair is cleared from what is received and from the
    // driving side's own reading. With pair 5 low and the lower group driving, that is bit 26
    // received and bit 5 driven; with the upper group driving the two swap, since pairs_low counts
    // by lower line.
    pass_readings pass() const
    {
        pass_readings readings;
        for (direction way : both_directions) {
            bool from_lower = way == direction::lower_to_upper;
            uint32_t receiving_low = from_lower ? mirrored(pairs_low) : pairs_low;
            uint32_t driving_low = from_lower ? pairs_low : mirrored(pairs_low);
            for (uint32_t pattern : screen_patterns())
                readings.steps[from_lower ? 0 : 1].push_back(
                    {pattern, mirrored(pattern) & ~receiving_low, pattern & ~driving_low});
        }
        return readings;
    }
};

const card good_card;

card held_low(int pair)
{
    card c;
    c.pairs_low = bit(pair);
    return c;
}

const char stuck_low_5[] = "stuck low: L5 or U26, cannot be told apart from the card";

struct odd_reading {
    const char *name;
    // The readings of U26 (L5's partner) in the direction from the lower
    // group, one bit a pattern, from what it should read.
    std::function<uint64_t(uint64_t)> u26_reads;
};

// What U26 reads at each pattern on a good card.
uint64_t u26_on_good_card()
{
    // Bit i stands for pattern i, so the list of patterns may not grow past 64. U26 should read
    // what L5 drives, hence the test of bit 5.
    uint64_t read = 0;
    std::vector<uint32_t> patterns = screen_patterns();
    for (size_t i = 0; i < patterns.size(); ++i)
        if (patterns[i] & bit(5))
            read |= uint64_t(1) << i;
    return read;
}

// Each case replaces U26's readings in one direction of an otherwise good pass. In the third, x &
// ~(x - 1) keeps the lowest set bit, as 1100 gives 0100: U26 is then high only at the first
// pattern that drives L5 high.
TEST(diagnosis, readings_that_fit_no_wiring_are_erratic)
{
    const size_t last = screen_patterns().size() - 1;  // all lines driven 1
    const odd_reading cases[] = {
        {"high once where L5 is low", [](uint64_t good) { return good | 2; }},  // the complement of bit 0
        {"low throughout but once, where every line is 1", [last](uint64_t) { return uint64_t(1) << last; }},
        {"low throughout but where L5 is 1 in the first pattern",
         [](uint64_t) { return uint64_t(u26_on_good_card() & ~(u26_on_good_card() - 1)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pass_readings readings = good_card.pass();
        uint64_t reads = c.u26_reads(u26_on_good_card());
        auto &steps = readings.steps[0];
        // Only bit 26 is exchanged, for bit i of the made-up readings; the other 31 received lines
        // keep their good values.
        for (size_t i = 0; i < steps.size(); ++i)
            steps[i].received = (steps[i].received & ~bit(26)) | uint32_t(reads >> i & 1) << 26;
        pair_verdicts verdicts = diagnose({readings});
        EXPECT_EQ(verdicts[5].state, pair_state::erratic);
        EXPECT_EQ(verdicts[5].message, "erratic: what U26 reads fits no wiring of the lines");
        // Index 0 is the direction from the lower group, the one altered above. One bad direction
        // is enough to make the whole pair erratic.
        EXPECT_EQ(verdicts[5].directions[0].state, pair_state::erratic);
        EXPECT_EQ(verdicts[5].directions[1].state, pair_state::good) << "U26 drives L5 as it should";
        // The other pairs must stay good, so that an odd reading on U26 is not blamed on a
        // neighbour.
        for (int k = 0; k < line_pairs; ++k) {
            if (k != 5) {
                EXPECT_EQ(verdicts[k].state, pair_state::good) << k;
            }
        }
    }
}

// A fault that is the same in every pass keeps its own state and message and is not called
// intermittent. A pass that fails in both directions counts once, so three passes give 3 and not
// 6.
TEST(diagnosis, a_fault_in_every_pass_counts_every_pass_in_both_directions)
{
    pair_verdicts verdicts = diagnose({held_low(5).pass(), held_low(5).pass(), held_low(5).pass()});
    EXPECT_EQ(verdicts[5].state, pair_state::stuck_low);
    EXPECT_EQ(verdicts[5].message, stuck_low_5);
    EXPECT_EQ(verdicts[5].failed_passes, 3);
    // Passes are numbered from 1 and a range includes both ends. The outer parentheses keep the
    // macro from splitting its arguments at the comma within the braces.
    EXPECT_EQ(verdicts[5].failing, (std::vector<pass_range>{{1, 3}}));
    for (const auto &way : verdicts[5].directions) {
        EXPECT_EQ(way.state, pair_state::stuck_low);
        EXPECT_EQ(way.message, stuck_low_5);
        EXPECT_EQ(way.failed_passes, 3);
    }
    EXPECT_EQ(verdicts[4].state, pair_state::good);
    EXPECT_EQ(verdicts[4].failed_passes, 0);
    EXPECT_TRUE(verdicts[4].failing.empty());
}

struct passes_case {
    const char *name;
    std::vector<card> passes;
    std::string message;
    long failed_passes;
    std::vector<pass_range> failing;
};

// The message gives the count, the failing passes as ranges and the verdict of the first failing
// pass. In the last case passes 1, 3, 4, 5 and 7 fail, which makes 5 of 7 and the ranges 1, 3 to 5
// and 7.
TEST(diagnosis, a_pair_that_fails_in_some_passes_is_intermittent)
{
    const passes_case cases[] = {
        {"from the second pass on",
         {good_card, held_low(5), held_low(5)},
         std::string("intermittent: fails in 2 of 3 passes (2 and 3); in pass 2: ") + stuck_low_5,
         2,
         {{2, 3}}},
        {"in one pass only",
         {good_card, good_card, held_low(5), good_card},
         std::string("intermittent: fails in 1 of 4 passes (3); in pass 3: ") + stuck_low_5,
         1,
         {{3, 3}}},
        {"now and then",
         {held_low(5), good_card, held_low(5), held_low(5), held_low(5), good_card, held_low(5)},
         std::string("intermittent: fails in 5 of 7 passes (1, 3 to 5 and 7); in pass 1: ") + stuck_low_5,
         5,
         {{1, 1}, {3, 5}, {7, 7}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pass_readings> passes;
        for (const auto &each : c.passes)
            passes.push_back(each.pass());
        pair_verdicts verdicts = diagnose(passes);
        EXPECT_EQ(verdicts[5].state, pair_state::intermittent);
        EXPECT_EQ(verdicts[5].message, c.message);
        EXPECT_EQ(verdicts[5].failed_passes, c.failed_passes);
        EXPECT_EQ(verdicts[5].failing, c.failing);
        // A held pair fails in both directions, so each direction has the same ranges as the pair.
        for (const auto &way : verdicts[5].directions) {
            EXPECT_EQ(way.state, pair_state::intermittent);
            EXPECT_EQ(way.failing, c.failing);
        }
    }
}

// Both passes fail here, yet the state is intermittent and not erratic, because the readings
// differ between them. The message therefore says "2 of 2" and quotes pass 1.
TEST(diagnosis, readings_that_fit_no_wiring_differently_in_each_pass_are_intermittent)
{
    // U26 high where L5 is driven low: at bit 0's complement, then at bit 2's.
    std::vector<pass_readings> passes;
    // L5 is low at both steps because 5 is binary 101, with bits 0 and 2 set, so their complements
    // drive it 0. Bit 1 is clear in 5, so at its complement L5 is high and setting U26 would
    // change nothing.
    for (size_t odd_step : {1, 5}) {
        pass_readings readings = good_card.pass();
        readings.steps[0][odd_step].received |= bit(26);
        passes.push_back(readings);
    }
    pair_verdicts verdicts = diagnose(passes);
    EXPECT_EQ(verdicts[5].directions[0].state, pair_state::intermittent);
    EXPECT_EQ(verdicts[5].directions[0].message,
              "intermittent: fails in 2 of 2 passes (1 and 2), not the same way each time; in pass 1: erratic: what "
              "U26 reads fits no wiring of the lines");
    EXPECT_EQ(verdicts[5].directions[1].state, pair_state::good);
    EXPECT_EQ(verdicts[5].failed_passes, 2);
}

// A range of two passes is written as two separate passes, "1 and 2", and only longer ones use
// "to". The "and" comes before the last item alone, so {1, 3} and {5, 6} give "1 to 3, 5 and 6".
TEST(diagnosis, passes_are_listed_in_ranges)
{
    EXPECT_EQ(passes_listed({}), "");
    EXPECT_EQ(passes_listed({{4, 4}}), "4");
    EXPECT_EQ(passes_listed({{1, 2}}), "1 and 2");
    EXPECT_EQ(passes_listed({{1, 3}, {5, 5}, {9, 1000000}}), "1 to 3, 5 and 9 to 1000000");
    EXPECT_EQ(passes_listed({{1, 3}, {5, 6}}), "1 to 3, 5 and 6");
}

// The number given to direction_name is the pair's, which is the lower line's: pair 31 from the
// upper group starts at U0.
TEST(diagnosis, names_of_pairs_and_directions)
{
    EXPECT_EQ(pair_name(5), "pair 05 (L5-U26)");
    EXPECT_EQ(direction_name(0, direction::lower_to_upper), "L0 to U31");
    EXPECT_EQ(direction_name(31, direction::upper_to_lower), "U0 to L31");
    EXPECT_STREQ(direction_id(direction::upper_to_lower), "upper_to_lower");
}

} // namespace
