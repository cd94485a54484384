#include "results/figures.h"

#include <stdio.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "record/utc_time.h"

namespace {

// Each card's last run in a group is its highest attempt there, so the
// runs may come in any order. by_station and by_day choose the grouping.
std::vector<yield_row> yield_by(const run_outcomes &outcomes, bool by_station, bool by_day)
{
    struct last_run {
        long attempt;
        bool passed;
    };
    struct group {
        yield_row row;
        std::unordered_map<std::string_view, last_run> cards;
    };
    std::map<std::pair<int, int>, group> groups;
    std::pair<int, int> current_key;
    group *current = nullptr;
    for (const auto &run : outcomes.runs) {
        std::pair<int, int> key(by_station ? run.station : -1, by_day ? run.day : -1);
        if (!current || key != current_key) {
            current = &groups[key];
            current_key = key;
        }
        yield_row &row = current->row;
        if (run.result != run_result::pass && run.result != run_result::fail) {
            ++row.unfinished;
            continue;
        }
        ++row.runs;
        if (run.serial.empty())
            continue;
        bool passed = run.result == run_result::pass;
        auto card = current->cards.try_emplace(run.serial, last_run{run.attempt, passed});
        if (!card.second && run.attempt > card.first->second.attempt)
            card.first->second = {run.attempt, passed};
        if (run.attempt == 1) {
            ++row.first_attempts;
            row.first_passed += passed;
        } else {
            ++row.retests;
        }
    }
    std::vector<yield_row> rows;
    for (auto &[key, g] : groups) {
        if (key.first >= 0)
            g.row.station = outcomes.stations[size_t(key.first)];
        if (key.second >= 0)
            g.row.day = day_of(key.second * day_us);
        g.row.cards = long(g.cards.size());
        for (const auto &[serial, last] : g.cards)
            g.row.final_passed += last.passed;
        rows.push_back(g.row);
    }
    // By station name, then day.
    std::stable_sort(rows.begin(), rows.end(), [](const yield_row &a, const yield_row &b) {
        return std::make_pair(a.station, a.day) < std::make_pair(b.station, b.day);
    });
    return rows;
}

double share(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : -1; }

// A row per station (and day, if by_day), then one over all.
std::vector<yield_row> by_station_then_all(const run_outcomes &runs, bool by_day)
{
    auto rows = yield_by(runs, true, by_day);
    auto all = yield_by(runs, false, false);
    rows.insert(rows.end(), all.begin(), all.end());
    return rows;
}

} // namespace

double first_pass_yield(const yield_row &row) { return share(row.first_passed, row.first_attempts); }

double final_yield(const yield_row &row) { return share(row.final_passed, row.cards); }

std::vector<yield_row> yield_by_station_and_day(const run_outcomes &runs) { return by_station_then_all(runs, true); }

std::vector<yield_row> yield_by_station(const run_outcomes &runs) { return by_station_then_all(runs, false); }

std::vector<yield_row> yield_by_day(const run_outcomes &runs)
{
    return yield_by(runs, false, true);
}

std::vector<pair_failure_count> pareto_order(std::vector<pair_failure_count> pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(), [](const pair_failure_count &a, const pair_failure_count &b) {
        return a.failed_runs > b.failed_runs || (a.failed_runs == b.failed_runs && a.pair < b.pair);
    });
    return pairs;
}

std::vector<long> failures_per_pair(const std::vector<pair_failure_count> &pairs)
{
    std::vector<long> counts(32, 0);
    for (const auto &row : pairs)
        if (row.pair >= 0 && row.pair < 32)
            counts[size_t(row.pair)] = row.failed_runs;
    return counts;
}

std::string verdict_kinds(const pair_failure_count &row)
{
    std::vector<std::pair<std::string, long>> kinds(row.verdicts.begin(), row.verdicts.end());
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    std::string text;
    for (const auto &[verdict, count] : kinds)
        text += (text.empty() ? "" : ", ") + verdict + " " + std::to_string(count);
    return text;
}

std::string percent_text(double share)
{
    if (share < 0)
        return "-";
    char text[16];
    snprintf(text, sizeof text, "%.1f %%", share);
    return text;
}
