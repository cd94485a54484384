/*
 * Writes settle times as one compact text and parses it back strictly, so that a text is either
 * read to its end or refused with std::invalid_argument.
 */
#include "record/settle_time.h"

#include <stdexcept>

#include "record/line_names.h"

std::string settle_times_text(const std::vector<settle_time> &times)
{
    std::string text;
    for (const auto &time : times) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(time.pair) + (time.direction == "lower_to_upper" ? "L" : "U") +
                std::to_string(time.micros) + (time.marginal ? "m" : "");
    }
    return text;
}

std::vector<settle_time> settle_times_from_text(const std::string &text)
{
    std::vector<settle_time> times;
    size_t at = 0;
    // Reads digits from at and moves past them. It stops after ten, which keeps a 64-bit long from
    // overflowing; no digit at all, or a value above most, throws.
    auto number = [&](long most) {
        size_t start = at;
        long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10)
            value = value * 10 + (text[at++] - '0');
        if (at == start || value > most)
            throw std::invalid_argument("not settle times: '" + text + "'");
        return value;
    };
    // For "5L400m" the pair is 5, L gives lower_to_upper, the time is 400 and m sets marginal.
    while (at < text.size()) {
        settle_time time;
        time.pair = int(number(line_pairs - 1));
        if (at >= text.size() || (text[at] != 'L' && text[at] != 'U'))
            throw std::invalid_argument("not settle times: '" + text + "'");
        time.direction = text[at++] == 'L' ? "lower_to_upper" : "upper_to_lower";
        time.micros = number(1000000000);
        if (at < text.size() && text[at] == 'm') {
            time.marginal = true;
            ++at;
        }
        times.push_back(time);
        // Entries are parted by exactly one space with another entry after it: "0L1 " is refused
        // because stepping over the space reaches the end.
        if (at < text.size() && (text[at++] != ' ' || at == text.size()))
            throw std::invalid_argument("not settle times: '" + text + "'");
    }
    return times;
}
