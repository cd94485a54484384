// The check's screen against the walking patterns with both groups read
// back, which show all that can be read of a card through the connector: on
// the simulated card, faults that one scheme's readings tell apart the other's
// must tell apart too, and the verdicts on single faults must keep every
// difference of the readings.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "check/diagnosis.h"
#include "check/pass.h"
#include "qc/qc.h"
#include "tests/check/expected.h"
#include "tests/harness/harness.h"

namespace {

using expected::line_name;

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
    for (const auto &card : cards) {
        pass_readings on_screen = one_pass(card, screen);
        std::string screen_key = key_of(on_screen);
        readings.add(card, key_of(one_pass(card, walking)), screen_key);
        if (card.size() <= 1)
            single_verdicts.add(card, screen_key, verdicts_key(on_screen));
    }
    EXPECT_EQ(listed(readings.partings()), "") << "first: walking patterns, second: the screen";
    EXPECT_EQ(listed(single_verdicts.partings()), "") << "first: the screen's readings, second: its verdicts";
}

} // namespace
