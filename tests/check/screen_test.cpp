// The check's screen on the simulated card: the verdicts on cards wired in
// known ways, and the screen against the walking patterns with both groups
// read back, which show all that can be read of a card through the
// connector: faults that one scheme's readings tell apart the other's must
// tell apart too, the verdicts on single faults must keep every difference
// of the readings, and the verdicts of both schemes must be the same.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "check/diagnosis.h"
#include "check/pass.h"
#include "qc/qc.h"
#include "tests/check/expected.h"
#include "harness/harness.h"

namespace {

using namespace expected;

typedef std::vector<std::string> fault_set;

int pair_of(int line) { return line < 32 ? line : 63 - line; }

// Every fault of the simulator that reads the same each time: flaky lines
// are drawn at random and left out. A short within a pair joins what the
// connector joins.
std::vector<std::string> every_single_fault(bool with_shorts_within_a_pair)
{
    std::vector<std::string> faults;
    for (const char *kind : {"stuck0:", "stuck1:", "open:", "driver:", "receiver0:", "receiver1:"})
        for (int line = 0; line < 64; ++line)
            faults.push_back(kind + line_name(line));
    for (int a = 0; a < 64; ++a)
        for (int b = a + 1; b < 64; ++b)
            if (with_shorts_within_a_pair || pair_of(a) != pair_of(b))
                faults.push_back("short:" + line_name(a) + "+" + line_name(b));
    return faults;
}

pass_readings one_pass(const fault_set &faults, const pattern_set &patterns)
{
    std::vector<std::string> options;
    for (const auto &fault : faults) {
        options.push_back("--fault");
        options.push_back(fault);
    }
    EXPECT_TRUE(scenario::power_on(options));
    EXPECT_EQ(findcard(), 0);
    return run_pass(patterns, [] {});
}

// All that a pass read, as one key.
std::string key_of(const pass_readings &readings)
{
    std::string key;
    for (const auto &steps : readings.steps)
        for (const auto &step : steps)
            for (uint32_t word : {step.received, step.driven})
                key.append(reinterpret_cast<const char *>(&word), sizeof word);
    return key;
}

std::string verdicts_key(const pass_readings &readings)
{
    std::string key;
    for (const auto &verdict : diagnose({readings}))
        key += std::string(pair_state_id(verdict.state)) + ":" + verdict.message + "\n";
    return key;
}

std::string named(const fault_set &faults)
{
    std::string name;
    for (const auto &fault : faults)
        name += (name.empty() ? "" : " ") + fault;
    return name.empty() ? "no fault" : name;
}

// Two groupings of the same cards are equal when each key of the one goes
// with exactly one key of the other. Returns the first card where they part.
class grouping_check {
public:
    void add(const fault_set &faults, const std::string &first_key, const std::string &second_key)
    {
        check(first_to_second_, first_key, second_key, faults, "read alike by the first, apart by the second");
        check(second_to_first_, second_key, first_key, faults, "read alike by the second, apart by the first");
    }
    const std::vector<std::string> &partings() const { return partings_; }

private:
    struct seen {
        std::string other_key;
        fault_set faults;
    };
    void check(std::map<std::string, seen> &map, const std::string &key, const std::string &other_key,
               const fault_set &faults, const char *how)
    {
        auto found = map.emplace(key, seen{other_key, faults});
        if (!found.second && found.first->second.other_key != other_key && partings_.size() < 10)
            partings_.push_back(named(found.first->second.faults) + " and " + named(faults) + ": " + how);
    }
    std::map<std::string, seen> first_to_second_, second_to_first_;
    std::vector<std::string> partings_;
};

std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items)
        text += item + "\n";
    return text;
}

struct expected_pair {
    pair_state lower_to_upper, upper_to_lower;
    std::string message;
};

typedef std::map<int, expected_pair> faulty_pairs;

struct wiring_case {
    const char *name;
    fault_set faults;
    faulty_pairs expected;
};

const pair_state good = pair_state::good, low = pair_state::stuck_low, high = pair_state::stuck_high,
                 shorted = pair_state::shorted, crossed = pair_state::crossed;

const wiring_case wiring_cases[] = {
    {"good card", {}, {}},
    {"upper line held low", {"stuck0:U26"}, {{5, {low, low, stuck_low(5)}}}},
    {"held low wins over held high", {"stuck0:U26", "stuck1:U26"}, {{5, {low, low, stuck_low(5)}}}},
    {"upper line held high", {"stuck1:U26"}, {{5, {high, high, stuck_high(5)}}}},
    {"upper line cut from its partner", {"open:U26"}, {{5, {pair_state::open, pair_state::open, open(5)}}}},
    {"first and last pin", {"stuck0:U31", "stuck1:U0"},
     {{0, {low, low, stuck_low(0)}}, {31, {high, high, stuck_high(31)}}}},
    {"lower line held low alone", {"stuck0:L5", "open:L5"},
     {{5, {low, low,
           "stuck low: L5 reads 0 throughout and U26 does not follow it; held so and cut from U26, or its receiver "
           "dead and the line cut or its driver dead, cannot be told apart from the card"}}}},
    {"dead driver of a lower line", {"driver:L5"}, {{5, {pair_state::dead_driver, good, dead_driver(5)}}}},
    {"dead driver of an upper line", {"driver:U26"}, {{5, {good, pair_state::dead_driver, dead_driver(58)}}}},
    {"dead receiver of an upper line", {"receiver0:U26"},
     {{5, {pair_state::dead_receiver, good, dead_receiver(58, 0)}}}},
    {"dead receiver of a lower line", {"receiver1:L5"}, {{5, {good, pair_state::dead_receiver, dead_receiver(5, 1)}}}},
    {"two pairs joined", {"short:U26+U22"}, {{5, {shorted, shorted, shorted_with_pair(9)}},
                                             {9, {shorted, shorted, shorted_with_pair(5)}}}},
    {"pairs joined across the port words", {"short:U16+U15"},
     {{15, {shorted, shorted, shorted_with_pair(16)}}, {16, {shorted, shorted, shorted_with_pair(15)}}}},
    {"three pairs joined", {"short:L0+L1", "short:L1+L2"},
     {{0, {shorted, shorted, "shorted with pair 01 (L1-U30) and pair 02 (L2-U29), where they touch cannot be told "
                             "apart from the card"}},
      {1, {shorted, shorted, "shorted with pair 00 (L0-U31) and pair 02 (L2-U29), where they touch cannot be told "
                             "apart from the card"}},
      {2, {shorted, shorted, "shorted with pair 00 (L0-U31) and pair 01 (L1-U30), where they touch cannot be told "
                             "apart from the card"}}}},
    {"lower line cut from its partner and joined to another pair", {"open:L3", "short:L3+U10"},
     {{3, {crossed, crossed, "L3 to U28: crossed: L3's signal arrives on U10 instead of U28; U28 to L3: crossed: L3 "
                             "follows U10 instead of U28, and U28's signal reaches no line"}},
      {21, {shorted, shorted, "shorted with L3, where they touch cannot be told apart from the card"}}}},
    {"upper line cut from its partner and joined to another pair", {"open:U10", "short:L3+U10"},
     {{3, {shorted, shorted, "shorted with U10, where they touch cannot be told apart from the card"}},
      {21, {crossed, crossed, "L21 to U10: crossed: U10 follows L3 instead of L21, and L21's signal reaches no "
                              "line; U10 to L21: crossed: U10's signal arrives on L3 instead of L21"}}}},
    {"two lines swapped", {"open:L3", "open:L7", "short:L3+U24", "short:L7+U28"},
     {{3, {crossed, crossed, "L3 to U28: crossed: L3's signal arrives on U24 instead of U28, and U28 follows L7 "
                             "instead of L3; U28 to L3: crossed: U28's signal arrives on L7 instead of L3, and L3 "
                             "follows U24 instead of U28"}},
      {7, {crossed, crossed, "L7 to U24: crossed: L7's signal arrives on U28 instead of U24, and U24 follows L3 "
                             "instead of L7; U24 to L7: crossed: U24's signal arrives on L3 instead of L7, and L7 "
                             "follows U28 instead of U24"}}}},
    {"held low while its lower line drives another line", {"stuck0:U28", "open:U28", "short:L3+U10"},
     {{3, {low, crossed, "L3 to U28: stuck low: U28, and L3's signal arrives on U10 instead; U28 to L3: crossed: L3 "
                         "follows U10 instead of U28, and U28's signal reaches no line"}},
      {21, {shorted, shorted, "shorted with L3, where they touch cannot be told apart from the card"}}}},
};

void PrintTo(const wiring_case &c, std::ostream *out) { *out << c.name; }

class wiring : public testing::TestWithParam<wiring_case> {};

// The state of each direction as well as the words: a report keys on it.
TEST_P(wiring, names_each_faulty_pair_and_how_in_each_direction)
{
    pair_verdicts verdicts = diagnose({one_pass(GetParam().faults, screen_patterns())});
    faulty_pairs found;
    for (int k = 0; k < line_pairs; ++k) {
        const pair_verdict &pair = verdicts[k];
        if (pair.state == pair_state::good) {
            EXPECT_EQ(pair.message, "good") << k;
            continue;
        }
        found[k] = {pair.directions[0].state, pair.directions[1].state, pair.message};
        EXPECT_EQ(pair.state, pair.directions[0].state == good ? pair.directions[1].state : pair.directions[0].state)
            << k;
    }
    EXPECT_EQ(found.size(), GetParam().expected.size());
    for (const auto &pair : GetParam().expected) {
        SCOPED_TRACE(pair_label(pair.first));
        auto verdict = found.find(pair.first);
        ASSERT_NE(verdict, found.end());
        EXPECT_EQ(pair_state_id(verdict->second.lower_to_upper), std::string(pair_state_id(pair.second.lower_to_upper)));
        EXPECT_EQ(pair_state_id(verdict->second.upper_to_lower), std::string(pair_state_id(pair.second.upper_to_lower)));
        EXPECT_EQ(verdict->second.message, pair.second.message);
    }
}

INSTANTIATE_TEST_SUITE_P(cards, wiring, testing::ValuesIn(wiring_cases),
                         [](const testing::TestParamInfo<wiring_case> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(check_screen, every_single_fault_is_seen)
{
    const pattern_set screen = screen_patterns();
    EXPECT_LE(screen.size(), 12u) << "patterns a direction";
    std::string good = verdicts_key(one_pass({}, screen));
    for (const auto &fault : every_single_fault(false))
        EXPECT_NE(verdicts_key(one_pass({fault}, screen)), good) << fault;
}

TEST(check_screen, tells_faults_apart_as_well_as_the_walking_patterns)
{
    const pattern_set screen = screen_patterns(), walking = walking_patterns();
    const std::vector<std::string> singles = every_single_fault(true);
    std::vector<fault_set> cards{{}};
    for (const auto &fault : singles)
        cards.push_back({fault});
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> any(0, singles.size() - 1);
    const size_t doubles = 10000;
    for (size_t i = 0; i < doubles; ++i) {
        size_t a = any(random), b = any(random);
        if (a == b)
            b = (b + 1) % singles.size();
        cards.push_back({singles[a], singles[b]});
    }

    grouping_check readings, single_verdicts;
    std::vector<std::string> other_verdicts;
    for (const auto &card : cards) {
        pass_readings on_screen = one_pass(card, screen), on_walking = one_pass(card, walking);
        std::string screen_key = key_of(on_screen), verdicts = verdicts_key(on_screen);
        readings.add(card, key_of(on_walking), screen_key);
        if (card.size() <= 1)
            single_verdicts.add(card, screen_key, verdicts);
        if (verdicts != verdicts_key(on_walking) && other_verdicts.size() < 10)
            other_verdicts.push_back(named(card));
    }
    EXPECT_EQ(listed(readings.partings()), "") << "first: walking patterns, second: the screen";
    EXPECT_EQ(listed(single_verdicts.partings()), "") << "first: the screen's readings, second: its verdicts";
    EXPECT_EQ(listed(other_verdicts), "") << "the screen's verdicts are not those of the walking patterns";
}

} // namespace
