// A line written 1 reads the wired-AND of the driving lines joined to it (its
// sources), unless something holds it or its receiver is dead. So each line,
// over the patterns of a direction, reads 0 throughout (held low), 1
// throughout (no source: open, held high, or its sources cannot pull low),
// the AND of a set of driving lines, or nothing any wiring makes (erratic).
// Reading the driving group back as well shows what each driver does to its
// own line, which tells a dead driver from a dead receiver and an open pair
// from a line stuck high.
#include "check/diagnosis.h"


#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace {

const uint32_t every_line = 0xFFFFFFFFu;

uint32_t bit(int n) { return uint32_t(1) << n; }

// Line n of one group is joined by the connector to line 31-n of the other.
int partner(int line) { return line_pairs - 1 - line; }

int count_of(uint32_t lines) { return __builtin_popcount(lines); }

direction other(direction way)
{
    return way == direction::lower_to_upper ? direction::upper_to_lower : direction::lower_to_upper;
}

// Line n of a group by its own number: lower line Ln is pair n's, upper line
// Un is its partner's.
std::string lower_name(int n) { return lower_line_name(n); }
std::string upper_name(int n) { return upper_line_name(partner(n)); }

// Names of the lines of the group that drives, and of the one that receives.
struct group_names {
    std::string (*driving)(int);
    std::string (*receiving)(int);
};

group_names names_of(direction way)
{
    if (way == direction::lower_to_upper)
        return {lower_name, upper_name};
    return {upper_name, lower_name};
}

// The pair of a line of the driving group.
int pair_of_driving(direction way, int line) { return way == direction::lower_to_upper ? line : partner(line); }

enum class shape { low, high, follows, erratic };

struct line_reading {
    shape kind;
    uint32_t sources;  // of follows: the driving lines that may be among those whose AND it reads
    uint32_t certain;  // of them, those that every wiring that fits holds
    pattern_reads read;
    // Its sources are known, not just some of them.
    bool decided() const { return sources == certain; }
};

struct direction_lines {
    line_reading receiving[line_pairs];
    line_reading driving[line_pairs];   // read back while driving
    pattern_reads written[line_pairs];  // by driving line: what it was driven to, so what a good card reads
    uint32_t reach[line_pairs];         // by driving line: the receiving lines that follow it
    uint32_t open_reach;                // driving lines that some receiving line may follow or not
};

bool reads_1(const pattern_reads &read, size_t step) { return read[step]; }

// The lines of `among` that every fitting set of them holds: each alone
// among them at 0 in a pattern that the line reads 0 at. False where no set of
// them fits.
bool certain_among(const std::vector<step_reading> &steps, const pattern_reads &read, uint32_t among,
                   uint32_t *certain)
{
    *certain = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        uint32_t at_0 = among & ~steps[i].pattern;
        if (reads_1(read, i) ? at_0 != 0 : at_0 == 0)
            return false;
        if (!reads_1(read, i) && (at_0 & (at_0 - 1)) == 0)
            *certain |= at_0;
    }
    return true;
}

// The sources are among the driving lines set in every pattern that the
// line reads 1 at; patterns that cannot tell a set from some of its subsets
// leave some of them open.
line_reading shape_of(const std::vector<step_reading> &steps, const pattern_reads &read)
{
    if (read.none())
        return {shape::low, 0, 0, read};
    uint32_t sources = every_line;
    for (size_t i = 0; i < steps.size(); ++i)
        if (reads_1(read, i))
            sources &= steps[i].pattern;
    uint32_t certain;
    if (!certain_among(steps, read, sources, &certain))
        return {shape::erratic, 0, 0, read};
    return {sources ? shape::follows : shape::high, sources, certain, read};
}

// A driving line among a line's sources is joined to it, and reads back as
// it does, unless its receiver is dead: then it reads one level throughout.
// So a line whose read-back is another cannot be among them. A line that no
// set of those left fits is erratic: so reads one whose contact comes and
// goes between the reads of one pass.
void narrow(const std::vector<step_reading> &steps, line_reading &line, const line_reading *driving)
{
    if (line.kind != shape::follows || line.decided())
        return;
    uint32_t joinable = 0;
    for (int n = 0; n < line_pairs; ++n)
        if (driving[n].read == line.read || driving[n].kind == shape::low || driving[n].kind == shape::high)
            joinable |= bit(n);
    line.sources &= joinable;
    if (!line.sources || !certain_among(steps, line.read, line.sources, &line.certain))
        line = {shape::erratic, 0, 0, line.read};
}

// Which receiving lines follow each driving line, from the lines' shapes.
void find_reach(direction_lines &lines)
{
    lines.open_reach = 0;
    for (uint32_t &reached : lines.reach)
        reached = 0;
    for (int n = 0; n < line_pairs; ++n) {
        const line_reading &line = lines.receiving[n];
        if (line.kind != shape::follows)
            continue;
        lines.open_reach |= line.sources & ~line.certain;
        for (int m = 0; m < line_pairs; ++m)
            if (line.certain & bit(m))
                lines.reach[m] |= bit(n);
    }
}

direction_lines read_direction(const std::vector<step_reading> &steps)
{
    pattern_reads received[line_pairs], driven[line_pairs];
    direction_lines lines{};
    for (size_t i = 0; i < steps.size() && i < most_patterns; ++i) {
        for (int n = 0; n < line_pairs; ++n) {
            received[n][i] = steps[i].received >> n & 1;
            driven[n][i] = steps[i].driven >> n & 1;
            lines.written[n][i] = steps[i].pattern >> n & 1;
        }
    }
    for (int n = 0; n < line_pairs; ++n) {
        lines.receiving[n] = shape_of(steps, received[n]);
        lines.driving[n] = shape_of(steps, driven[n]);
    }
    // Narrowed from readings as read, each line from the same.
    direction_lines read = lines;
    for (int n = 0; n < line_pairs; ++n) {
        narrow(steps, lines.receiving[n], read.driving);
        narrow(steps, lines.driving[n], read.driving);
    }
    find_reach(lines);
    return lines;
}

// A receiving line R that follows a driving line D is joined to it. Where D
// reads itself back (its receiver sees its line) and, the other way round, R
// pulls its own line low, D must follow R there: a pass whose readings say
// otherwise, or where R's own read-back fits no wiring, saw a contact come
// and go between its reads, and no one wiring makes them. R is then erratic,
// and D too where it reads other than on a good card, rather than decoded as
// joined to lines it never touched. A D that fits no wiring itself says so.
void drop_contradicted_joins(direction_lines (&lines)[direction_count])
{
    bool erratic[direction_count][line_pairs] = {};
    for (int a = 0; a < direction_count; ++a) {
        const direction_lines &here = lines[a], &back = lines[1 - a];
        for (int r = 0; r < line_pairs; ++r) {
            const line_reading &received = here.receiving[r];
            const line_reading &r_back = back.driving[r];
            if (received.kind != shape::follows || (r_back.kind != shape::erratic && !(r_back.certain & bit(r))))
                continue;
            for (int d = 0; d < line_pairs; ++d) {
                const line_reading &d_back = back.receiving[d];
                if (!(received.certain & bit(d)) || !(here.driving[d].certain & bit(d)) ||
                    d_back.kind == shape::erratic || (d_back.kind == shape::follows && (d_back.sources & bit(r))))
                    continue;
                erratic[a][r] = true;
                if (d_back.read != back.written[partner(d)])
                    erratic[1 - a][d] = true;
            }
        }
    }
    for (int a = 0; a < direction_count; ++a)
        for (int n = 0; n < line_pairs; ++n)
            if (erratic[a][n])
                lines[a].receiving[n] = {shape::erratic, 0, 0, lines[a].receiving[n].read};
    for (direction_lines &way : lines)
        find_reach(way);
}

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

typedef pair_diagnosis::finding finding;

finding fault(pair_state state, const std::string &message) { return {state, message, {}}; }

// What a pass finds of one pair in one direction: D drives, R receives.
class pair_judge {
public:
    pair_judge(const direction_lines (&lines)[direction_count], int pair, direction way)
        : here_(lines[direction_index(way)]), back_(lines[direction_index(other(way))]), way_(way), names_(names_of(way))
    {
        driver_ = way == direction::lower_to_upper ? pair : partner(pair);
        receiver_ = partner(driver_);
        lower_ = lower_name(pair);
        upper_ = upper_name(partner(pair));
    }

    finding verdict() const
    {
        const line_reading &received = here_.receiving[receiver_];
        const line_reading &own = here_.driving[driver_];
        if ((received.kind == shape::follows && !received.decided()) || (here_.open_reach & bit(driver_)) ||
            (own.kind == shape::follows && !own.decided()))
            return left_open();
        switch (received.kind) {
        case shape::erratic:
            return {pair_state::erratic, "erratic: what " + receiver() + " reads fits no wiring of the lines",
                    received.read};
        case shape::low: return reads_low();
        case shape::high: return reads_high();
        case shape::follows: break;
        }
        uint32_t others = received.sources & ~bit(driver_);
        if (!(received.sources & bit(driver_))) {
            if (own.kind == shape::follows && !(own.sources & bit(driver_)))
                return fault(pair_state::dead_driver, "dead driver: " + driver() + " cannot pull its line low; " +
                                                          receiver() + " follows " +
                                                          lines_named(received.sources, names_.driving));
            return crossed(elsewhere(), received.sources);
        }
        if (!others && !elsewhere())
            return driver_reads_back();
        return shorted(others, elsewhere());
    }

private:
    std::string driver() const { return names_.driving(driver_); }
    std::string receiver() const { return names_.receiving(receiver_); }
    uint32_t elsewhere() const { return here_.reach[driver_] & ~bit(receiver_); }
    // The other way round the receiver drives and the driver receives.
    bool driver_follows_receiver() const
    {
        const line_reading &d = back_.receiving[driver_];
        return d.kind == shape::follows && d.decided() && d.sources == bit(receiver_);
    }
    // The receiver's line carries its own signal the other way: what it
    // reads is not what is on it.
    bool receiver_reaches() const { return back_.reach[receiver_] != 0; }
    // D follows R the other way, so they are joined, and D's read-back
    // follows D, so nothing holds their line: what R reads is its receiver's.
    bool receiver_joined_to_driver() const
    {
        const line_reading &own = here_.driving[driver_];
        return (back_.reach[receiver_] & bit(driver_)) && own.kind == shape::follows && (own.certain & bit(driver_));
    }
    // R's line, joined to the lines it reaches the other way, is pulled low
    // by the drivers that one of them reads back: R reading 1 throughout is
    // its receiver's doing. Where they read back 1, the line may have no
    // driver left to pull it low.
    bool receiver_reaches_a_driven_line() const
    {
        for (int n = 0; n < line_pairs; ++n)
            if ((back_.reach[receiver_] & bit(n)) && here_.driving[n].kind == shape::follows)
                return true;
        return false;
    }
    finding dead_receiver(const char *level) const
    {
        return fault(pair_state::dead_receiver, "dead receiver: " + receiver() + " reads " + level +
                                                    " whatever its line does");
    }
    shape receiver_driving() const { return back_.driving[receiver_].kind; }
    shape driver_driving() const { return here_.driving[driver_].kind; }
    shape driver_receiving() const { return back_.receiving[driver_].kind; }

    finding reads_low() const
    {
        if (driver_driving() == shape::low)
            return fault(pair_state::stuck_low,
                         "stuck low: " + lower_ + " or " + upper_ + ", cannot be told apart from the card");
        if (receiver_joined_to_driver() || receiver_reaches())
            return dead_receiver("0");
        if (elsewhere())
            return fault(pair_state::stuck_low, "stuck low: " + receiver() + ", and " + driver() +
                                                    "'s signal arrives on " +
                                                    lines_named(elsewhere(), names_.receiving) + " instead");
        return not_joined(pair_state::stuck_low, receiver());
    }

    finding reads_high() const
    {
        if (driver_driving() == shape::high) {
            if (driver_follows_receiver())
                return fault(pair_state::dead_driver, "dead driver: " + driver() + " cannot pull its line low");
            if (driver_receiving() == shape::high && receiver_driving() == shape::high)
                return fault(pair_state::stuck_high,
                             "stuck high: " + lower_ + " or " + upper_ + ", cannot be told apart from the card");
            return not_joined(pair_state::stuck_high, driver());
        }
        if (driver_driving() == shape::low)
            return not_joined(pair_state::stuck_low, driver());
        if (receiver_joined_to_driver())
            return dead_receiver("1");
        if (elsewhere())
            return crossed(elsewhere(), 0);
        if (receiver_reaches_a_driven_line())
            return dead_receiver("1");
        if (receiver_driving() == shape::high)
            return not_joined(pair_state::stuck_high, receiver());
        std::string open = "open: " + lower_ + " and " + upper_ +
                           " are not joined, on which side cannot be told apart from the card";
        const line_reading &own = here_.driving[driver_];
        if (own.kind == shape::erratic)
            return read_back_erratic();
        if (own.sources == bit(driver_))
            return fault(pair_state::open, open);
        // Its read-back follows other lines: they are joined to it, or, where
        // it is not among them, they alone pull its line low.
        uint32_t others = own.sources & ~bit(driver_);
        if (own.sources & bit(driver_))
            return fault(pair_state::open, open + "; " + driver() + " is joined to " + lines_named(others, names_.driving));
        return fault(pair_state::dead_driver, "dead driver: " + driver() + " cannot pull its line low, which follows " +
                                                  lines_named(others, names_.driving) + "; " + open);
    }

    // R follows D alone, so D pulls its line low and nothing holds it: what
    // D reads back is its own receiver's doing.
    finding driver_reads_back() const
    {
        const line_reading &own = here_.driving[driver_];
        if (own.kind == shape::low || own.kind == shape::high)
            return fault(pair_state::dead_receiver, "dead receiver: " + driver() + " reads " +
                                                        (own.kind == shape::low ? "0" : "1") +
                                                        " whatever its line does");
        if (own.kind == shape::follows && own.sources == bit(driver_))
            return {pair_state::good, "good", {}};
        return read_back_erratic();
    }

    finding read_back_erratic() const
    {
        return {pair_state::erratic, "erratic: what " + driver() + " reads back fits no wiring of the lines",
                here_.driving[driver_].read};
    }

    // Where the readings leave open which lines R follows, or whether D's
    // signal arrives on other lines, the verdict names the lines that may be.
    finding left_open() const
    {
        const line_reading &received = here_.receiving[receiver_];
        std::vector<std::string> parts;
        const line_reading &own = here_.driving[driver_];
        if (own.kind == shape::follows && !own.decided())
            parts.push_back(driver() + " reads back " + lines_named(own.certain, names_.driving) +
                            (own.certain ? " and perhaps " : "some of ") +
                            lines_named(own.sources & ~own.certain, names_.driving));
        if (received.kind == shape::follows && !received.decided()) {
            uint32_t maybe = received.sources & ~received.certain;
            parts.push_back(receiver() + " follows " +
                            (received.certain ? lines_named(received.certain, names_.driving) + " and perhaps "
                                              : "some of ") +
                            lines_named(maybe, names_.driving));
        }
        if (here_.open_reach & bit(driver_)) {
            uint32_t may_arrive = 0;
            for (int n = 0; n < line_pairs; ++n) {
                const line_reading &line = here_.receiving[n];
                if (line.kind == shape::follows && (line.sources & ~line.certain & bit(driver_)))
                    may_arrive |= bit(n);
            }
            parts.push_back(driver() + "'s signal may arrive on " + lines_named(may_arrive, names_.receiving));
        }
        bool joined = received.kind == shape::follows && (received.certain & bit(driver_));
        std::string message = joined ? "shorted: " : "crossed: ";
        for (size_t i = 0; i < parts.size(); ++i)
            message += (i ? ", and " : "") + parts[i];
        return fault(joined ? pair_state::shorted : pair_state::crossed,
                     message + "; which of them cannot be told apart from the card");
    }

    // A line that reads one level while the other line of the pair is free
    // of it. Its receiver reading so, with the line cut or its driver dead,
    // looks the same from the card.
    finding not_joined(pair_state state, const std::string &held) const
    {
        const std::string &other_line = held == lower_ ? upper_ : lower_;
        bool low = state == pair_state::stuck_low;
        return fault(state, std::string(low ? "stuck low: " : "stuck high: ") + held + " reads " + (low ? "0" : "1") +
                                " throughout and " + other_line + " does not follow it; held so and cut from " +
                                other_line + ", or its receiver dead and the line cut or its driver dead, cannot "
                                "be told apart from the card");
    }

    // Driving lines other than D that R follows, and receiving lines other
    // than R that follow D, all joined to the pair; a whole other pair is
    // named as one.
    // In the order of the pairs, so that both directions name them alike.
    finding shorted(uint32_t driving, uint32_t receiving) const
    {
        std::vector<std::pair<int, std::string>> joined;  // by pair
        for (int m = 0; m < line_pairs; ++m) {
            if (!(driving & bit(m)))
                continue;
            int pair = pair_of_driving(way_, m);
            if (receiving & bit(partner(m))) {
                joined.push_back({pair, pair_name(pair)});
                receiving &= ~bit(partner(m));
            } else {
                joined.push_back({pair, names_.driving(m)});
            }
        }
        for (int n = 0; n < line_pairs; ++n)
            if (receiving & bit(n))
                joined.push_back({pair_of_driving(way_, partner(n)), names_.receiving(n)});
        std::stable_sort(joined.begin(), joined.end(),
                         [](const std::pair<int, std::string> &a, const std::pair<int, std::string> &b) {
                             return a.first < b.first;
                         });
        std::vector<std::string> names;
        for (const auto &line : joined)
            names.push_back(line.second);
        return fault(pair_state::shorted,
                     "shorted with " + listed(names) + ", where they touch cannot be told apart from the card");
    }

    finding crossed(uint32_t arrives_on, uint32_t follows) const
    {
        std::vector<std::string> parts;
        if (arrives_on)
            parts.push_back(driver() + "'s signal arrives on " + lines_named(arrives_on, names_.receiving) +
                            " instead of " + receiver());
        if (follows)
            parts.push_back(receiver() + " follows " + lines_named(follows, names_.driving) + " instead of " +
                            driver());
        if (!arrives_on)
            parts.push_back(driver() + "'s signal reaches no line");
        std::string message = "crossed: " + parts[0];
        for (size_t i = 1; i < parts.size(); ++i)
            message += ", and " + parts[i];
        return fault(pair_state::crossed, message);
    }

    const direction_lines &here_, &back_;
    direction way_;
    group_names names_;
    int driver_, receiver_;
    std::string lower_, upper_;
};

// The receiving line and the driving line read back both read what the
// driver was driven to.
bool own_lines_read_right(const direction_lines &lines, int pair, direction way)
{
    int driver = pair_of_driving(way, pair);
    return lines.receiving[partner(driver)].read == lines.written[driver] &&
           lines.driving[driver].read == lines.written[driver];
}

} // namespace

std::string marginal_limit_text(const direction_verdict &verdict)
{
    if (verdict.marginal_by != marginal_limit::part_population)
        return std::to_string(long(marginal_beyond_micros)) + " us";
    const settle_limit &limit = verdict.part_limit;
    char median[32];
    snprintf(median, sizeof median, "%.*f", limit.median == floor(limit.median) ? 0 : 1, limit.median);
    return std::to_string(limit.micros) + " us, the limit of " + std::to_string(limit.cards) +
           " earlier cards of the part (median " + median + " us)";
}

std::string passes_counted(long passes) { return std::to_string(passes) + (passes == 1 ? " pass" : " passes"); }

std::string passes_listed(const std::vector<pass_range> &passes)
{
    std::vector<std::string> items;
    for (const auto &range : passes) {
        // Two passes in a row are two items, so that "1 to 3, 5 and 6" never reads "1 to 3 and 5 and 6".
        if (range.last <= range.first + 1) {
            items.push_back(std::to_string(range.first));
            if (range.last != range.first)
                items.push_back(std::to_string(range.last));
        } else {
            items.push_back(std::to_string(range.first) + " to " + std::to_string(range.last));
        }
    }
    return listed(items);
}

pair_diagnosis::pass_findings pair_diagnosis::judge(const pass_readings &readings)
{
    direction_lines lines[direction_count];
    for (direction way : both_directions)
        lines[direction_index(way)] = read_direction(readings.steps[direction_index(way)]);
    drop_contradicted_joins(lines);
    pass_findings findings;
    for (int k = 0; k < line_pairs; ++k) {
        // A pair whose own lines read as on a good card has nothing of its
        // own to answer for: what other lines read is their pairs' finding.
        bool reads_right = true;
        for (direction way : both_directions)
            reads_right &= own_lines_read_right(lines[direction_index(way)], k, way);
        for (direction way : both_directions)
            findings[direction_index(way)][k] =
                reads_right ? finding{pair_state::good, "good", {}} : pair_judge(lines, k, way).verdict();
    }
    return findings;
}

void pair_diagnosis::failures::add(long pass)
{
    ++count;
    if (!passes.empty() && passes.back().last == pass - 1)
        passes.back().last = pass;
    else
        passes.push_back({pass, pass});
}

void pair_diagnosis::add_pass(const pass_readings &readings)
{
    ++passes_;
    pass_findings findings = judge(readings);
    for (int k = 0; k < line_pairs; ++k) {
        bool pair_failed = false;
        for (int d = 0; d < direction_count; ++d) {
            const finding &found = findings[d][k];
            history &h = directions_[d][k];
            long settled_in = readings.settled_in.micros[size_t(d)][size_t(k)];
            h.settle_micros = std::max(h.settle_micros, settled_in);
            const long part_limit = limits_[size_t(d)][size_t(k)].micros;
            h.beyond_budget_share |= settled_in > marginal_beyond_micros;
            if (settled_in > marginal_beyond_micros || (part_limit >= 0 && settled_in > part_limit)) {
                h.marginal.add(passes_);
                pair_failed |= marginal_fails_;
            }
            if (passes_ == 1)
                h.first_pass = found;
            else if (!(found == h.first_pass))
                h.same_every_pass = false;
            if (found.state == pair_state::good)
                continue;
            pair_failed = true;
            if (h.failed.count == 0) {
                h.first_failure = found;
                h.first_failed_pass = passes_;
            }
            h.failed.add(passes_);
        }
        if (pair_failed)
            pairs_[k].add(passes_);
    }
}

pair_verdicts pair_diagnosis::verdicts() const
{
    pair_verdicts verdicts;
    for (int k = 0; k < line_pairs; ++k) {
        pair_verdict &pair = verdicts[k];
        std::vector<std::string> messages;
        pair.state = pair_state::good;
        pair.marginal = false;
        for (int d = 0; d < direction_count; ++d) {
            const history &h = directions_[d][k];
            direction_verdict &verdict = pair.directions[d];
            verdict.failed_passes = h.failed.count;
            verdict.failing = h.failed.passes;
            verdict.settle_micros = h.settle_micros;
            verdict.marginal = h.marginal.count > 0;
            verdict.part_limit = limits_[size_t(d)][size_t(k)];
            if (verdict.marginal)
                verdict.marginal_by =
                    h.beyond_budget_share ? marginal_limit::budget_share : marginal_limit::part_population;
            pair.marginal |= verdict.marginal;
            if (h.same_every_pass && h.first_pass.state == pair_state::good && verdict.marginal && marginal_fails_) {
                verdict.state = pair_state::marginal;
                verdict.message = "marginal: its lines settle only after " + std::to_string(h.settle_micros) +
                                  " us, beyond " + marginal_limit_text(verdict);
                verdict.failed_passes = h.marginal.count;
                verdict.failing = h.marginal.passes;
            } else if (h.same_every_pass) {
                verdict.state = h.first_pass.state;
                verdict.message = h.first_pass.message;
            } else {
                verdict.state = pair_state::intermittent;
                verdict.message = "intermittent: fails in " + std::to_string(h.failed.count) + " of " +
                                  passes_counted(passes_) + " (" + passes_listed(h.failed.passes) + ")";
                if (h.failed.count == passes_)
                    verdict.message += ", not the same way each time";
                verdict.message += "; in pass " + std::to_string(h.first_failed_pass) + ": " + h.first_failure.message;
            }
            if (verdict.state == pair_state::good)
                continue;
            if (pair.state == pair_state::good)
                pair.state = verdict.state;
            messages.push_back(direction_name(k, both_directions[d]) + ": " + verdict.message);
        }
        pair.failed_passes = pairs_[k].count;
        pair.failing = pairs_[k].passes;
        const direction_verdict &lower_to_upper = pair.directions[0], &upper_to_lower = pair.directions[1];
        if (messages.empty())
            pair.message = "good";
        else if (lower_to_upper.state == pair_state::good)
            pair.message = upper_to_lower.message;
        else if (upper_to_lower.state == pair_state::good || lower_to_upper.message == upper_to_lower.message)
            pair.message = lower_to_upper.message;
        else
            pair.message = messages[0] + "; " + messages[1];
    }
    return verdicts;
}

pair_verdicts diagnose(const std::vector<pass_readings> &passes, bool marginal_fails, const settle_limits &limits)
{
    pair_diagnosis diagnosis(marginal_fails, limits);
    for (const auto &readings : passes)
        diagnosis.add_pass(readings);
    return diagnosis.verdicts();
}

int line_left_open(const std::vector<step_reading> &steps)
{
    if (steps.size() >= most_patterns)
        return -1;
    direction_lines lines = read_direction(steps);
    uint32_t walked = 0;
    for (const auto &step : steps)
        if (count_of(~step.pattern) == 1)
            walked |= ~step.pattern;
    for (const line_reading *group : {lines.receiving, lines.driving})
        for (int n = 0; n < line_pairs; ++n)
            if (group[n].kind == shape::follows) {
                uint32_t open = group[n].sources & ~group[n].certain & ~walked;
                if (open)
                    return __builtin_ctz(open);
            }
    return -1;
}
