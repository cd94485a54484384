// An upper line is written 1 before it is read, so it reads the wired-AND of
// the lower lines joined to it (its sources), unless something joined to it
// holds it. The walking zero shows the sources of each upper line: it reads 0
// exactly at the steps of its sources. The walking one must agree: 1 at every
// step with no source, at its source's step with one, never with more. A line
// held low reads 0 throughout; a line held high reads like one with no source,
// so a line stuck high and an open line look the same from the card.
#include "check/diagnosis.h"

#include <stdio.h>

namespace {

const uint32_t every_pin = 0xFFFFFFFFu;

uint32_t bit(int n) { return uint32_t(1) << n; }

// The upper line of pair k is U(31-k), and the pair of upper line j is 31-j.
int partner(int line) { return line_pairs - 1 - line; }

int count_of(uint32_t lines) { return __builtin_popcount(lines); }

struct upper_line {
    bool held_low;
    bool erratic;       // reads as no wiring would make it
    uint32_t sources;   // bit k: lower line Lk pulls it low
};

upper_line read_upper_line(const pass_readings &readings, int j)
{
    uint32_t high_on_one = 0, low_on_zero = 0;
    for (int pin = 0; pin < line_pairs; ++pin) {
        if (readings.walking_one[pin] & bit(j))
            high_on_one |= bit(pin);
        if (!(readings.walking_zero[pin] & bit(j)))
            low_on_zero |= bit(pin);
    }
    if (high_on_one == 0 && low_on_zero == every_pin)
        return {true, false, 0};
    int sources = count_of(low_on_zero);
    uint32_t expected_high = sources == 0 ? every_pin : sources == 1 ? low_on_zero : 0;
    return {false, high_on_one != expected_high, low_on_zero};
}

struct pass_lines {
    upper_line upper[line_pairs];
    uint32_t reach[line_pairs];  // bit j: lower line Lk pulls upper line Uj
};

pass_lines read_pass(const pass_readings &readings)
{
    pass_lines lines{};
    for (int j = 0; j < line_pairs; ++j) {
        lines.upper[j] = read_upper_line(readings, j);
        if (lines.upper[j].held_low || lines.upper[j].erratic)
            continue;
        for (int k = 0; k < line_pairs; ++k)
            if (lines.upper[j].sources & bit(k))
                lines.reach[k] |= bit(j);
    }
    return lines;
}

std::string upper_name(int j) { return "U" + std::to_string(j); }
std::string lower_name(int k) { return "L" + std::to_string(k); }

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string lines_named(uint32_t lines, std::string (*name)(int))
{
    std::vector<std::string> names;
    for (int n = 0; n < line_pairs; ++n)
        if (lines & bit(n))
            names.push_back(name(n));
    return listed(names);
}

// A fault seen in one pass.
pair_verdict fault(pair_state state, const std::string &message) { return {state, message, 1}; }

// Lower lines other than Lk that pull Uj, and upper lines other than Uj that
// Lk pulls, all joined to the pair; a whole other pair is named as one.
pair_verdict shorted(uint32_t lower, uint32_t upper)
{
    std::vector<std::string> joined;
    for (int m = 0; m < line_pairs; ++m) {
        if (!(lower & bit(m)))
            continue;
        if (upper & bit(partner(m))) {
            joined.push_back(pair_name(m));
            upper &= ~bit(partner(m));
        } else {
            joined.push_back(lower_name(m));
        }
    }
    for (int j = 0; j < line_pairs; ++j)
        if (upper & bit(j))
            joined.push_back(upper_name(j));
    return fault(pair_state::shorted,
                 "shorted with " + listed(joined) + ", where they touch cannot be told apart from the card");
}

pair_verdict crossed(int k, uint32_t elsewhere, uint32_t sources)
{
    int j = partner(k);
    std::vector<std::string> parts;
    if (elsewhere)
        parts.push_back(lower_name(k) + "'s signal arrives on " + lines_named(elsewhere, upper_name) +
                        " instead of " + upper_name(j));
    if (sources)
        parts.push_back(upper_name(j) + " follows " + lines_named(sources, lower_name) + " instead of " +
                        lower_name(k));
    if (!elsewhere)
        parts.push_back(lower_name(k) + "'s signal reaches no line");
    std::string message = "crossed: " + parts[0];
    for (size_t i = 1; i < parts.size(); ++i)
        message += ", and " + parts[i];
    return fault(pair_state::crossed, message);
}

pair_verdict judge_pair(int k, const pass_lines &lines)
{
    int j = partner(k);
    const upper_line &u = lines.upper[j];
    if (u.erratic)
        return fault(pair_state::erratic, "erratic: what " + upper_name(j) + " reads fits no wiring of the lines");
    if (u.held_low) {
        // Lk still drives some other line, so it is not held, nor joined to Uj.
        if (lines.reach[k])
            return fault(pair_state::stuck_low, "stuck low: " + upper_name(j) + ", and " + lower_name(k) +
                                                    "'s signal arrives on " +
                                                    lines_named(lines.reach[k], upper_name) + " instead");
        return fault(pair_state::stuck_low,
                     "stuck low: " + lower_name(k) + " or " + upper_name(j) + ", cannot be told apart from the card");
    }
    uint32_t elsewhere = lines.reach[k] & ~bit(j);
    uint32_t other_sources = u.sources & ~bit(k);
    if (u.sources & bit(k)) {
        if (!elsewhere && !other_sources)
            return {pair_state::good, "good", 0};
        return shorted(other_sources, elsewhere);
    }
    if (!u.sources && !elsewhere)
        return fault(pair_state::open_or_stuck_high,
                     "open or stuck high: " + upper_name(j) + " always reads high; " + lower_name(k) + " or " +
                         upper_name(j) + " stuck high, or open between them, cannot be told apart from the card");
    return crossed(k, elsewhere, u.sources);
}

bool same(const pair_verdict &a, const pair_verdict &b) { return a.state == b.state && a.message == b.message; }

} // namespace

std::string passes_counted(long passes) { return std::to_string(passes) + (passes == 1 ? " pass" : " passes"); }

const char *pair_state_id(pair_state state)
{
    switch (state) {
    case pair_state::good: return "good";
    case pair_state::stuck_low: return "stuck_low";
    case pair_state::open_or_stuck_high: return "open_or_stuck_high";
    case pair_state::shorted: return "shorted";
    case pair_state::crossed: return "crossed";
    case pair_state::erratic: return "erratic";
    case pair_state::intermittent: return "intermittent";
    }
    return "";
}

std::string pair_name(int pair)
{
    char name[32];
    snprintf(name, sizeof name, "pair %02d (L%d-U%d)", pair, pair, partner(pair));
    return name;
}

std::string lower_line_name(int pair) { return lower_name(pair); }
std::string upper_line_name(int pair) { return upper_name(partner(pair)); }

void pair_diagnosis::add_pass(const pass_readings &readings)
{
    ++passes_;
    pass_lines lines = read_pass(readings);
    for (int k = 0; k < line_pairs; ++k) {
        pair_verdict verdict = judge_pair(k, lines);
        history &h = pairs_[k];
        if (passes_ == 1) {
            h.first_pass = verdict;
            h.same_every_pass = true;
        } else if (!same(verdict, h.first_pass)) {
            h.same_every_pass = false;
        }
        if (verdict.state != pair_state::good && h.failed_passes++ == 0) {
            h.first_failed_pass = passes_;
            h.first_failure = verdict;
        }
    }
}

pair_verdicts pair_diagnosis::verdicts() const
{
    pair_verdicts verdicts;
    for (int k = 0; k < line_pairs; ++k) {
        const history &h = pairs_[k];
        if (h.same_every_pass) {
            verdicts[k] = h.first_pass;
            verdicts[k].failed_passes = h.failed_passes;
            continue;
        }
        std::string message = "intermittent: fails in " + std::to_string(h.failed_passes) + " of " +
                              passes_counted(passes_);
        if (h.failed_passes == passes_)
            message += ", not the same way each time";
        message += "; in pass " + std::to_string(h.first_failed_pass) + ": " + h.first_failure.message;
        verdicts[k] = {pair_state::intermittent, message, h.failed_passes};
    }
    return verdicts;
}

pair_verdicts diagnose(const std::vector<pass_readings> &passes)
{
    pair_diagnosis diagnosis;
    for (const auto &readings : passes)
        diagnosis.add_pass(readings);
    return diagnosis.verdicts();
}
