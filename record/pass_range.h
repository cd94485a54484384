// The passes of a check in which a line pair failed, as runs of passes.
#pragma once

#include <string>
#include <vector>

// Passes first to last, counted from 1, both included.
struct pass_range {
    long first, last;
    bool operator==(const pass_range &other) const { return first == other.first && last == other.last; }
};

// "1-3 5 9", as the store keeps them
std::string passes_text(const std::vector<pass_range> &passes);
std::vector<pass_range> passes_from_text(const std::string &text);

// [{"first": 1, "last": 3}, ...], as the reports and the run's JSON give
// them; for nlohmann::json and nlohmann::ordered_json alike.
template <typename json> json pass_ranges_json(const std::vector<pass_range> &passes)
{
    json ranges = json::array();
    for (const auto &range : passes)
        ranges.push_back({{"first", range.first}, {"last", range.last}});
    return ranges;
}
