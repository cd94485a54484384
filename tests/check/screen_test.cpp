// The check's screen on the simulated card: the verdicts on cards wired in
// known ways, and the screen against the walking patterns with both groups
// read back, which show all that can be read of a card through the
// connector: faults that one scheme's readings tell apart the other's must
// tell apart too, the verdicts on single faults must keep every difference
// of the readings, and the verdicts of both schemes must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "check/diagnosis.h"
#include "check/pass.h"
#include "check/report.h"
#include "platform/clock.h"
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

// The readings, by default after the whole settle budget of each pattern,
// which the check's reading until the lines have settled gives as well
// (check_settling below), in fewer steps of the harness's clock.
pass_readings one_pass(const fault_set &faults, const pattern_set &patterns,
                       settle_wait wait = settle_wait::whole_budget)
{
    std::vector<std::string> options;
    for (const auto &fault : faults) {
        options.push_back("--fault");
        options.push_back(fault);
    }
    EXPECT_TRUE(scenario::power_on(options));
    EXPECT_EQ(findcard(), 0);
    return run_pass(patterns, [] {}, wait);
}

// All that a pass drove and read, as one key.
std::string key_of(const pass_readings &readings)
{
    std::string key;
    for (const auto &steps : readings.steps) {
        for (const auto &step : steps)
            for (uint32_t word : {step.pattern, step.received, step.driven})
                key.append(reinterpret_cast<const char *>(&word), sizeof word);
        key += '|';
    }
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

std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items)
        text += item + "\n";
    return text;
}

// Cards by number, so that millions of them need not be held at once.
typedef std::function<fault_set(size_t)> card_list;

// Two groupings of the same cards are equal when each key of the one goes
// with exactly one key of the other. Keys are kept as hashes, with the card
// they came from.
class grouping_check {
public:
    void add(const std::string &first_key, const std::string &second_key, size_t card)
    {
        keys_.push_back({std::hash<std::string>()(first_key), std::hash<std::string>()(second_key), card});
    }

    // The first cards where they part.
    std::vector<std::string> partings(const card_list &cards)
    {
        std::vector<std::string> found;
        for (int first : {0, 1}) {
            int second = 1 - first;
            std::sort(keys_.begin(), keys_.end(),
                      [first](const key &a, const key &b) { return a[first] < b[first]; });
            for (size_t i = 1; i < keys_.size() && found.size() < 10; ++i)
                if (keys_[i][first] == keys_[i - 1][first] && keys_[i][second] != keys_[i - 1][second])
                    found.push_back(named(cards(keys_[i - 1][2])) + " and " + named(cards(keys_[i][2])) +
                                    (first == 0 ? ": alike by the first, apart by the second"
                                                : ": alike by the second, apart by the first"));
        }
        return found;
    }

private:
    typedef std::array<uint64_t, 3> key;
    std::vector<key> keys_;
};

// Each card through the check's pass (its screen, resolved where that fails)
// and through the complete walk: what tells two cards apart in the one must
// in the other, and the verdicts must be the same.
struct walk_comparison {
    grouping_check readings;  // first: the complete walk, second: the check
    std::vector<std::string> other_verdicts, called_good;
    size_t compared = 0;

    void add(const card_list &cards, size_t card)
    {
        static const pattern_set screen = screen_patterns(), walking = walking_patterns();
        fault_set faults = cards(card);
        // A pass leaves every latch as the next one writes it, so one card takes both.
        pass_readings checked = one_pass(faults, screen), walked = run_pass(walking, [] {}, settle_wait::whole_budget);
        readings.add(key_of(walked), key_of(checked), card);
        std::string verdicts = verdicts_key(checked);
        std::string unreported = deviations_called_good(checked);
        if (!unreported.empty() && called_good.size() < 10)
            called_good.push_back(named(faults) + ": " + unreported);
        if (verdicts != verdicts_key(walked) && other_verdicts.size() < 10)
            other_verdicts.push_back(named(faults) + ":\n" + verdicts + "the complete walk:\n" + verdicts_key(walked));
        ++compared;
    }

    void expect_alike(const card_list &cards)
    {
        EXPECT_EQ(listed(readings.partings(cards)), "") << "first: the complete walk, second: the check";
        EXPECT_EQ(listed(other_verdicts), "") << "the check's verdicts are not those of the complete walk";
        EXPECT_EQ(listed(called_good), "") << "directions whose lines read otherwise than on a good card, called good";
    }

    // Each direction whose receiving line, or driving line read back, reads
    // other than its driver drives.
    static std::string deviations_called_good(const pass_readings &readings)
    {
        pair_verdicts verdicts = diagnose({readings});
        std::string found;
        for (direction way : both_directions) {
            int d = way == direction::lower_to_upper ? 0 : 1;
            for (int k = 0; k < line_pairs; ++k) {
                int driver = d == 0 ? k : 31 - k, receiver = 31 - driver;
                bool deviates = false;
                for (const auto &step : readings.steps[d]) {
                    uint32_t driven = step.pattern >> driver & 1;
                    deviates |= (step.received >> receiver & 1) != driven || (step.driven >> driver & 1) != driven;
                }
                if (deviates && verdicts[k].directions[d].state == pair_state::good)
                    found += direction_name(k, way) + " ";
            }
        }
        return found;
    }
};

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
    // Its partner follows it, while it reads itself back at one level too.
    {"dead receiver of an upper line", {"receiver0:U26"},
     {{5, {pair_state::dead_receiver, pair_state::dead_receiver, dead_receiver(58, 0)}}}},
    {"dead receiver of a lower line", {"receiver1:L5"},
     {{5, {pair_state::dead_receiver, pair_state::dead_receiver, dead_receiver(5, 1)}}}},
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
    {"four pairs joined", {"short:L0+L1", "short:L1+L2", "short:L2+L3"},
     {{0, {shorted, shorted, "shorted with pair 01 (L1-U30), pair 02 (L2-U29) and pair 03 (L3-U28), where they touch "
                             "cannot be told apart from the card"}},
      {1, {shorted, shorted, "shorted with pair 00 (L0-U31), pair 02 (L2-U29) and pair 03 (L3-U28), where they touch "
                             "cannot be told apart from the card"}},
      {2, {shorted, shorted, "shorted with pair 00 (L0-U31), pair 01 (L1-U30) and pair 03 (L3-U28), where they touch "
                             "cannot be told apart from the card"}},
      {3, {shorted, shorted, "shorted with pair 00 (L0-U31), pair 01 (L1-U30) and pair 02 (L2-U29), where they touch "
                             "cannot be told apart from the card"}}}},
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

const std::vector<std::string> &singles()
{
    static const std::vector<std::string> faults = every_single_fault(true);
    return faults;
}

// A fault set from the numbers of its single faults.
fault_set faults_of(std::initializer_list<size_t> numbers)
{
    fault_set faults;
    for (size_t n : numbers)
        faults.push_back(singles()[n]);
    return faults;
}

// The n-th of all pairs of different single faults.
fault_set nth_double(size_t n)
{
    size_t first = 0, count = singles().size();
    while (n >= count - first - 1) {
        n -= count - first - 1;
        ++first;
    }
    return faults_of({first, first + 1 + n});
}

size_t every_double_count() { return singles().size() * (singles().size() - 1) / 2; }

// No fault, then each single fault, then a seeded sample of the pairs.
TEST(check_screen, resolves_single_and_double_faults_as_the_complete_walk)
{
    const size_t sampled = 100000;
    std::mt19937_64 random(20261225);
    std::uniform_int_distribution<size_t> any(0, every_double_count() - 1);
    std::vector<size_t> doubles;
    for (size_t i = 0; i < sampled; ++i)
        doubles.push_back(any(random));
    card_list cards = [&doubles](size_t card) {
        if (card == 0)
            return fault_set{};
        if (card <= singles().size())
            return faults_of({card - 1});
        return nth_double(doubles[card - 1 - singles().size()]);
    };
    walk_comparison walk;
    grouping_check single_verdicts;
    for (size_t card = 0; card <= singles().size(); ++card) {
        walk.add(cards, card);
        pass_readings checked = one_pass(cards(card), screen_patterns());
        single_verdicts.add(key_of(checked), verdicts_key(checked), card);
    }
    for (size_t card = singles().size() + 1; card <= singles().size() + sampled; ++card)
        walk.add(cards, card);
    walk.expect_alike(cards);
    EXPECT_EQ(listed(single_verdicts.partings(cards)), "") << "first: the check's readings, second: its verdicts";
}

// Run by make bench: some millions of cards.
TEST(check_screen, DISABLED_resolves_every_double_fault_as_the_complete_walk)
{
    card_list cards = nth_double;
    walk_comparison walk;
    for (size_t card = 0; card < every_double_count(); ++card)
        walk.add(cards, card);
    walk.expect_alike(cards);
    printf("%zu double faults compared with the complete walk\n", walk.compared);
}

// Two lines of a group shorted and a third joined to them whose number
// agrees with one of theirs in every bit, so that the screen reads the three
// as it reads the two, its receiver dead either way; then a seeded sample of
// any three faults.
TEST(check_screen, resolves_triple_faults_as_the_complete_walk)
{
    std::vector<fault_set> absorbing;
    for (const char *group : {"L", "U"})
        for (int a = 0; a < 32; ++a)
            for (int b = a + 1; b < 32; ++b)
                for (int c = 0; c < 32; ++c) {
                    bool absorbed = c != a && c != b && ((c ^ a) & (c ^ b)) == 0;
                    if (!absorbed)
                        continue;
                    auto line = [group](int n) { return group + std::to_string(n); };
                    for (const char *receiver : {"receiver0:", "receiver1:"})
                        absorbing.push_back({"short:" + line(a) + "+" + line(b), "short:" + line(b) + "+" + line(c),
                                             receiver + line(c)});
                }
    EXPECT_EQ(absorbing.size(), 2u * 2 * 2880);
    const size_t sampled = 20000;
    std::mt19937_64 random(20261226);
    std::uniform_int_distribution<size_t> any(0, singles().size() - 1);
    std::vector<fault_set> cards(absorbing);
    for (size_t i = 0; i < sampled; ++i) {
        size_t a = any(random), b = any(random), c = any(random);
        if (a != b && b != c && a != c)
            cards.push_back(faults_of({a, b, c}));
    }
    card_list card = [&cards](size_t n) { return cards[n]; };
    walk_comparison walk;
    for (size_t n = 0; n < cards.size(); ++n)
        walk.add(card, n);
    walk.expect_alike(card);
}

// ---- contacts that come and go ----

// Either line of pair k, as a word.
std::regex own_lines(int k) { return std::regex("\\b(L" + std::to_string(k) + "|U" + std::to_string(31 - k) + ")\\b"); }

// The pairs that no fault of the set touches.
std::vector<int> untouched_pairs(const fault_set &faults)
{
    std::vector<int> pairs;
    for (int k = 0; k < line_pairs; ++k) {
        std::regex own = own_lines(k);
        bool touched = false;
        for (const auto &fault : faults)
            touched |= std::regex_search(fault, own);
        if (!touched)
            pairs.push_back(k);
    }
    return pairs;
}

// What the check names of pairs that no fault touches, over its passes on
// the card with these faults and seed: their verdicts, and the messages of
// other pairs that name their lines.
std::string untouched_named(const fault_set &faults, const std::string &seed, long passes)
{
    std::vector<std::string> options{"--seed", seed};
    for (const auto &fault : faults) {
        options.push_back("--fault");
        options.push_back(fault);
    }
    if (!scenario::power_on(options) || findcard() != 0)
        return "no card";
    pair_diagnosis diagnosis;
    for (long pass = 0; pass < passes; ++pass)
        diagnosis.add_pass(run_pass(screen_patterns(), [] {}, settle_wait::whole_budget));
    pair_verdicts verdicts = diagnosis.verdicts();
    std::string named;
    for (int k : untouched_pairs(faults)) {
        std::regex own = own_lines(k);
        if (verdicts[k].state != pair_state::good)
            named += pair_label(k) + ": " + verdicts[k].message + "\n";
        for (int m = 0; m < line_pairs; ++m)
            if (m != k && std::regex_search(verdicts[m].message, own))
                named += pair_label(m) + " names " + pair_label(k) + ": " + verdicts[m].message + "\n";
    }
    return named;
}

struct intermittent_case {
    const char *name;
    fault_set faults;
    const char *seed;
};

// Cards on which a flaky contact's readings, in some pass, once fitted a
// short to pairs that no fault touches.
const intermittent_case intermittent_cases[] = {
    {"a flaky line shorted to another pair, beside a dead driver",
     {"flaky:L16", "driver:U13", "short:L16+U3"}, "701725807188"},
    {"two flaky lines, each shorted to another pair", {"flaky:U9", "flaky:U1", "short:U10+U14", "short:U1+U11"},
     "3975386235408641846"},
    {"a flaky line shorted to another, beside a line held low", {"flaky:L13", "short:L8+L13", "stuck0:L29"},
     "16271661542159877756"},
};

TEST(check_screen, a_contact_that_comes_and_goes_names_no_untouched_pair)
{
    for (const auto &c : intermittent_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(untouched_named(c.faults, c.seed, 3), "") << named(c.faults) << " --seed " << c.seed;
    }
}

// Seeded sets of a flaky line or two and up to two other faults, each over
// a few passes with a seed of its own.
TEST(check_screen, contacts_that_come_and_go_among_other_faults_name_no_untouched_pair)
{
    std::mt19937_64 random(20270104);
    std::uniform_int_distribution<size_t> any_single(0, singles().size() - 1), any_count(0, 2);
    std::uniform_int_distribution<int> any_line(0, 63);
    std::string found;
    for (int card = 0; card < 2000 && found.size() < 2000; ++card) {
        fault_set faults;
        for (size_t n = 1 + any_count(random) % 2; n > 0; --n)
            faults.push_back("flaky:" + line_name(any_line(random)));
        for (size_t n = any_count(random); n > 0; --n)
            faults.push_back(singles()[any_single(random)]);
        std::string seed = std::to_string(random());
        std::string named_here = untouched_named(faults, seed, 3);
        if (!named_here.empty())
            found += named(faults) + " --seed " + seed + ":\n" + named_here;
    }
    EXPECT_EQ(found, "");
}

// ---- lines that settle late ----

pass_readings pass_on(const fault_set &faults, settle_wait wait) { return one_pass(faults, screen_patterns(), wait); }

// Every single fault, slow lines among them within the budget and beyond
// it, then a seeded sample of pairs of them: reading until the lines have
// settled gives the readings, so the verdicts, of waiting the whole budget.
TEST(check_settling, reading_until_settled_gives_the_verdicts_of_the_whole_budget)
{
    std::vector<std::string> faults = singles();
    for (int line = 0; line < 64; ++line)
        for (const char *micros : {"=1", "=400", "=999", "=1000", "=5000"})
            faults.push_back("slow:" + line_name(line) + micros);
    std::vector<fault_set> cards;
    for (const auto &fault : faults)
        cards.push_back({fault});
    std::mt19937_64 random(20270105);
    std::uniform_int_distribution<size_t> any(0, faults.size() - 1);
    for (int n = 0; n < 3000; ++n)
        cards.push_back({faults[any(random)], faults[any(random)]});
    std::string differing;
    for (const auto &card : cards) {
        std::string settled = verdicts_key(pass_on(card, settle_wait::until_settled));
        std::string whole = verdicts_key(pass_on(card, settle_wait::whole_budget));
        if (settled != whole && differing.size() < 4000)
            differing += named(card) + ":\n" + settled + "waiting the whole budget:\n" + whole;
    }
    EXPECT_EQ(differing, "");
}

// On the harness's clock, which moves only when the check waits.
TEST(check_settling, a_good_card_waits_for_nothing_and_a_slow_line_as_long_as_it_takes)
{
    uint64_t start = clock_micros();
    pass_readings good = pass_on({}, settle_wait::until_settled);
    EXPECT_EQ(clock_micros(), start) << "every line read as driven at once, twice";
    for (const auto &way : good.settled_in.micros)
        for (long micros : way)
            EXPECT_EQ(micros, 0);

    start = clock_micros();
    pass_readings slow = pass_on({"slow:L5=400"}, settle_wait::until_settled);
    uint64_t took = clock_micros() - start;
    // L5 changes level in most of the patterns, each way.
    EXPECT_GE(took, 10 * 400u);
    EXPECT_LT(took, 2 * 11 * 430u);
    for (int d = 0; d < direction_count; ++d)
        for (int k = 0; k < line_pairs; ++k) {
            long micros = slow.settled_in.micros[size_t(d)][size_t(k)];
            if (k == 5) {
                EXPECT_GE(micros, 400 - 400 / 16) << "seen unsettled until the reading before it settled";
                EXPECT_LT(micros, 400);
            } else {
                EXPECT_EQ(micros, 0) << k;
            }
        }
    pair_verdicts verdicts = diagnose({slow, slow});
    EXPECT_TRUE(verdicts[5].marginal);
    EXPECT_EQ(verdicts[5].state, pair_state::good);
    EXPECT_FALSE(verdicts[4].marginal);

    // Beyond the budget the old level is what the check reads: a fault, and
    // no settle time where the lines never read as driven.
    pass_readings late = pass_on({"slow:L5=5000"}, settle_wait::until_settled);
    EXPECT_NE(diagnose({late})[5].state, pair_state::good);
}

// The budget and the marginal share at their edges, on the harness's clock:
// a line that settles within 1 ms reads as driven, one a microsecond later
// does not; a settle time of exactly 250 us is within the share, one more
// microsecond beyond it.
TEST(check_settling, the_budget_and_the_marginal_share_at_their_edges)
{
    struct {
        const char *fault;
        bool good, marginal;
    } lines[] = {{"slow:L5=250", true, false}, {"slow:L5=999", true, true}, {"slow:L5=1000", true, true},
                 {"slow:L5=1001", false, false}};
    for (const auto &line : lines) {
        pair_verdicts verdicts = diagnose({pass_on({line.fault}, settle_wait::until_settled)});
        EXPECT_EQ(verdicts[5].state == pair_state::good, line.good) << line.fault << ": " << verdicts[5].message;
        if (line.good) {
            EXPECT_EQ(verdicts[5].marginal, line.marginal) << line.fault;
        }
    }
    for (long micros : {250L, 251L}) {
        pass_readings read = pass_on({}, settle_wait::until_settled);
        read.settled_in.micros[0][5] = micros;
        pair_verdicts verdicts = diagnose({read}, true);
        bool beyond = micros > 250;
        EXPECT_EQ(verdicts[5].marginal, beyond) << micros;
        EXPECT_EQ(verdicts[5].state, beyond ? pair_state::marginal : pair_state::good) << micros;
        EXPECT_EQ(verdicts[5].directions[0].settle_micros, micros);
    }
}

// Earlier cards of the part that settled pair 5 in these times, both ways,
// every other pair at once.
std::vector<std::vector<settle_time>> earlier_cards(const std::vector<long> &pair_5_micros)
{
    std::vector<std::vector<settle_time>> cards;
    for (long micros : pair_5_micros) {
        std::vector<settle_time> card;
        for (int k = 0; k < line_pairs; ++k)
            for (direction way : both_directions)
                card.push_back({k, direction_id(way), k == 5 ? micros : 0, false});
        cards.push_back(card);
    }
    return cards;
}

// The limit of the part's earlier cards at its edge: a card that settles
// at the limit is not marginal, one a microsecond later is, named by the
// part's cards and not the budget's share; too few cards set none.
TEST(check_settling, the_part_limit_at_its_edge)
{
    std::vector<long> outlier(10);
    for (size_t i = 0; i < outlier.size(); ++i)
        outlier[i] = 10 + long(i);
    outlier.push_back(900);
    std::vector<long> spread;
    for (long micros = 20; micros <= 30; ++micros)
        spread.push_back(micros);
    const struct {
        const char *name;
        std::vector<long> earlier;
        long limit;     // -1: none
        double median;
    } cases[] = {
        {"nine cards: too few", std::vector<long>(9, 3), -1, 3},
        {"ten alike, the spread 0: the floor", std::vector<long>(10, 3), 3 + 20, 3},
        // Median 15, deviations' median 3: 15 + 6 * 1.4826 * 3 = 41.7.
        {"a slow card among them moves it little", outlier, 41, 15},
        // Median 25, deviations' median 3: the spread beyond the floor.
        {"a spread wider than the floor", spread, 51, 25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settle_limits limits = population_limits(earlier_cards(c.earlier));
        for (const auto &way : limits) {
            EXPECT_EQ(way[5].micros, c.limit);
            EXPECT_EQ(way[5].cards, long(c.earlier.size()));
            EXPECT_DOUBLE_EQ(way[5].median, c.median);
            EXPECT_EQ(way[4].micros, c.limit < 0 ? -1 : long(population_floor_micros)) << "pair 4 settles at once";
        }
        for (long micros : {c.limit < 0 ? 200L : c.limit, c.limit + 1}) {
            pass_readings read = pass_on({}, settle_wait::until_settled);
            read.settled_in.micros[0][5] = micros;
            pair_verdicts verdicts = diagnose({read}, true, limits);
            bool beyond = c.limit >= 0 && micros > c.limit;
            const direction_verdict &way = verdicts[5].directions[0];
            EXPECT_EQ(way.marginal, beyond) << micros;
            EXPECT_EQ(way.marginal_by, beyond ? marginal_limit::part_population : marginal_limit::none) << micros;
            EXPECT_EQ(verdicts[5].state, beyond ? pair_state::marginal : pair_state::good) << micros;
            EXPECT_FALSE(verdicts[5].directions[1].marginal);
            if (beyond) {
                char median[16];
                snprintf(median, sizeof median, "%g", c.median);
                EXPECT_EQ(way.message, "marginal: its lines settle only after " + std::to_string(micros) +
                                           " us, beyond " + std::to_string(c.limit) + " us, the limit of " +
                                           std::to_string(c.earlier.size()) + " earlier cards of the part (median " +
                                           median + " us)");
                // Passing, the card's line names the one direction and the limit that named it.
                check_result passed{{}, 1, 0, diagnose({read}, false, limits)};
                EXPECT_NE(text_report(passed).find("marginal: pair 05 (L5-U26) settles only after " +
                                                   std::to_string(micros) + " us from L5 to U26, beyond " +
                                                   way.message.substr(way.message.find("beyond ") + 7) + "\n"),
                          std::string::npos)
                    << text_report(passed);
            }
        }
    }
    // Beyond the budget's share as well: the share names it.
    pass_readings read = pass_on({}, settle_wait::until_settled);
    read.settled_in.micros[1][5] = 300;
    pair_verdicts verdicts = diagnose({read}, false, population_limits(earlier_cards(std::vector<long>(10, 3))));
    EXPECT_EQ(verdicts[5].directions[1].marginal_by, marginal_limit::budget_share);
    EXPECT_EQ(verdicts[5].state, pair_state::good);
}

TEST(check_settling, a_marginal_pair_fails_only_where_the_check_is_told_so)
{
    pass_readings slow = pass_on({"slow:U26=300"}, settle_wait::until_settled);
    pass_readings good = pass_on({}, settle_wait::until_settled);
    pair_verdicts passing = diagnose({good, slow, good});
    EXPECT_EQ(passing[5].state, pair_state::good);
    EXPECT_EQ(passing[5].message, "good");
    EXPECT_TRUE(passing[5].marginal);
    for (const auto &way : passing[5].directions) {
        EXPECT_TRUE(way.marginal);
        EXPECT_GT(way.settle_micros, marginal_beyond_micros);
    }
    pair_verdicts failing = diagnose({good, slow, good}, true);
    EXPECT_EQ(failing[5].state, pair_state::marginal);
    EXPECT_EQ(failing[5].failing, (std::vector<pass_range>{{2, 2}}));
    EXPECT_EQ(failing[5].failed_passes, 1);
    EXPECT_EQ(failing[5].message.rfind("marginal: its lines settle only after ", 0), 0u) << failing[5].message;
    for (int k = 0; k < line_pairs; ++k)
        if (k != 5) {
            EXPECT_EQ(failing[k].state, pair_state::good) << k;
        }
}

} // namespace
