// The diagnosis on its own: readings of cards wired in known ways, to the
// verdict on each line pair.
#include "check/diagnosis.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

uint32_t bit(int n) { return uint32_t(1) << n; }

// What the upper group reads: each upper line, written 1, reads the wired-AND
// of the lower lines joined to it, unless it is held.
struct card_wiring {
    uint32_t sources[line_pairs];  // by upper line: the lower lines joined to it
    uint32_t held_low = 0, held_high = 0;

    card_wiring()
    {
        for (int j = 0; j < line_pairs; ++j)
            sources[j] = bit(31 - j);  // the loopback connector
    }

    uint32_t read(uint32_t lower) const
    {
        uint32_t upper = 0;
        for (int j = 0; j < line_pairs; ++j)
            if (!(held_low & bit(j)) && ((held_high & bit(j)) || (sources[j] & ~lower) == 0))
                upper |= bit(j);
        return upper;
    }

    pass_readings pass() const
    {
        pass_readings readings;
        for (int pin = 0; pin < line_pairs; ++pin) {
            readings.walking_one[pin] = read(bit(pin));
            readings.walking_zero[pin] = read(~bit(pin));
        }
        return readings;
    }
};

typedef std::map<int, std::string> faulty_pairs;

// The messages of the pairs that are not good, by pair.
faulty_pairs faults_of(const pair_verdicts &verdicts)
{
    faulty_pairs faults;
    for (int k = 0; k < line_pairs; ++k) {
        if (verdicts[k].state != pair_state::good)
            faults[k] = verdicts[k].message;
        else
            EXPECT_EQ(verdicts[k].message, "good");
    }
    return faults;
}

faulty_pairs faults_of(const card_wiring &card) { return faults_of(diagnose({card.pass()})); }

const char stuck_low_5[] = "stuck low: L5 or U26, cannot be told apart from the card";
const char high_5[] =
    "open or stuck high: U26 always reads high; L5 or U26 stuck high, or open between them, cannot be told apart "
    "from the card";

struct wiring_case {
    const char *name;
    void (*wire)(card_wiring &);
    faulty_pairs expected;
};

const wiring_case wiring_cases[] = {
    {"good card", [](card_wiring &) {}, {}},
    {"upper line held low", [](card_wiring &c) { c.held_low |= bit(26); }, {{5, stuck_low_5}}},
    {"held low wins over held high",
     [](card_wiring &c) {
         c.held_low |= bit(26);
         c.held_high |= bit(26);
     },
     {{5, stuck_low_5}}},
    {"upper line held high", [](card_wiring &c) { c.held_high |= bit(26); }, {{5, high_5}}},
    {"upper line cut from its partner reads as one held high", [](card_wiring &c) { c.sources[26] = 0; },
     {{5, high_5}}},
    {"first and last pin",
     [](card_wiring &c) {
         c.held_low |= bit(31);
         c.held_high |= bit(0);
     },
     {{0, "stuck low: L0 or U31, cannot be told apart from the card"},
      {31, "open or stuck high: U0 always reads high; L31 or U0 stuck high, or open between them, cannot be told "
           "apart from the card"}}},
    {"two pairs joined",
     [](card_wiring &c) {
         c.sources[26] = c.sources[22] = bit(5) | bit(9);
     },
     {{5, "shorted with pair 09 (L9-U22), where they touch cannot be told apart from the card"},
      {9, "shorted with pair 05 (L5-U26), where they touch cannot be told apart from the card"}}},
    {"pairs joined across the port words",
     [](card_wiring &c) { c.sources[16] = c.sources[15] = bit(15) | bit(16); },
     {{15, "shorted with pair 16 (L16-U15), where they touch cannot be told apart from the card"},
      {16, "shorted with pair 15 (L15-U16), where they touch cannot be told apart from the card"}}},
    {"three pairs joined",
     [](card_wiring &c) { c.sources[31] = c.sources[30] = c.sources[29] = bit(0) | bit(1) | bit(2); },
     {{0, "shorted with pair 01 (L1-U30) and pair 02 (L2-U29), where they touch cannot be told apart from the "
          "card"},
      {1, "shorted with pair 00 (L0-U31) and pair 02 (L2-U29), where they touch cannot be told apart from the "
          "card"},
      {2, "shorted with pair 00 (L0-U31) and pair 01 (L1-U30), where they touch cannot be told apart from the "
          "card"}}},
    {"lower line cut from its partner and joined to another pair",
     [](card_wiring &c) {
         c.sources[28] = 0;
         c.sources[10] = bit(21) | bit(3);
     },
     {{3, "crossed: L3's signal arrives on U10 instead of U28"},
      {21, "shorted with L3, where they touch cannot be told apart from the card"}}},
    {"upper line cut from its partner and joined to another pair",
     [](card_wiring &c) { c.sources[10] = bit(3); },
     {{3, "shorted with U10, where they touch cannot be told apart from the card"},
      {21, "crossed: U10 follows L3 instead of L21, and L21's signal reaches no line"}}},
    {"two lines swapped",
     [](card_wiring &c) {
         c.sources[28] = bit(7);
         c.sources[24] = bit(3);
     },
     {{3, "crossed: L3's signal arrives on U24 instead of U28, and U28 follows L7 instead of L3"},
      {7, "crossed: L7's signal arrives on U28 instead of U24, and U24 follows L3 instead of L7"}}},
    {"held low while its lower line drives another line",
     [](card_wiring &c) {
         c.held_low |= bit(28);
         c.sources[10] |= bit(3);
     },
     {{3, "stuck low: U28, and L3's signal arrives on U10 instead"},
      {21, "shorted with L3, where they touch cannot be told apart from the card"}}},
};

void PrintTo(const wiring_case &c, std::ostream *out) { *out << c.name; }

class wiring : public testing::TestWithParam<wiring_case> {};

TEST_P(wiring, names_each_faulty_pair)
{
    card_wiring card;
    GetParam().wire(card);
    EXPECT_EQ(faults_of(card), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cards, wiring, testing::ValuesIn(wiring_cases),
                         [](const testing::TestParamInfo<wiring_case> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(diagnosis, readings_that_fit_no_wiring_are_erratic)
{
    pass_readings readings = card_wiring().pass();
    readings.walking_one[7] |= bit(5);  // U5 high while L7, not its partner L26, is driven
    EXPECT_EQ(faults_of(diagnose({readings})),
              (faulty_pairs{{26, "erratic: what U5 reads fits no wiring of the lines"}}));
}

card_wiring held_low_26()
{
    card_wiring card;
    card.held_low |= bit(26);
    return card;
}

card_wiring held_high_26()
{
    card_wiring card;
    card.held_high |= bit(26);
    return card;
}

TEST(diagnosis, a_fault_in_every_pass_counts_every_pass)
{
    pair_verdicts verdicts = diagnose({held_low_26().pass(), held_low_26().pass(), held_low_26().pass()});
    EXPECT_EQ(verdicts[5].state, pair_state::stuck_low);
    EXPECT_EQ(verdicts[5].failed_passes, 3);
    EXPECT_EQ(verdicts[4].failed_passes, 0);
}

struct passes_case {
    const char *name;
    std::vector<card_wiring> passes;
    std::string message;
    long failed_passes;
};

TEST(diagnosis, a_pair_that_fails_in_some_passes_is_intermittent)
{
    const passes_case cases[] = {
        {"from the second pass on",
         {card_wiring(), held_low_26(), held_low_26()},
         std::string("intermittent: fails in 2 of 3 passes; in pass 2: ") + stuck_low_5,
         2},
        {"in one pass only",
         {card_wiring(), card_wiring(), held_high_26(), card_wiring()},
         std::string("intermittent: fails in 1 of 4 passes; in pass 3: ") + high_5,
         1},
        {"in every pass, but not the same way",
         {held_low_26(), held_high_26()},
         std::string("intermittent: fails in 2 of 2 passes, not the same way each time; in pass 1: ") +
             stuck_low_5,
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pass_readings> passes;
        for (const auto &card : c.passes)
            passes.push_back(card.pass());
        pair_verdicts verdicts = diagnose(passes);
        EXPECT_EQ(faults_of(verdicts), (faulty_pairs{{5, c.message}}));
        EXPECT_EQ(verdicts[5].state, pair_state::intermittent);
        EXPECT_EQ(verdicts[5].failed_passes, c.failed_passes);
    }
}

} // namespace
