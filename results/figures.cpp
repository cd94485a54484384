/*
 * Sorts a stream of runs into yield rows, failed-pair counts and a bounded list of failing cards.
 * Runs are buffered until the serial changes; the whole card is then counted at once, since its
 * second and last verdicts are known only then. That is why a card's runs must arrive together and
 * why finish has to follow the last one. Rows are keyed by station index (-1 for the line), kind
 * of group and value, and the query methods filter, name and sort copies of them. The same figures
 * can be exported as kept tallies, added to or subtracted from others, and loaded back into a
 * tally.
 */
#include "results/figures.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "record/utc_time.h"

namespace {

// Division that rounds down, for instants before 1970 too.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Months since 1970-01 of days since 1970-01-01, by the civil calendar's
// arithmetic from days to year and month.
long month_of_day(long day)
{
    // Years are counted from 1 March here, so a leap day falls at the end of its year and month
    // lengths follow one formula. Day 0 gives z 719468, era 4, of_era 135080, year_of_era 369,
    // of_year 306 and from_march 10: January of 369 + 1600 + 1 = 1970, so 0 is returned.
    const long z = day + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long of_era = z - era * 146097;
    const long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long from_march = (5 * of_year + 2) / 153;
    const long month = from_march < 10 ? from_march + 3 : from_march - 9;
    // January and February belong to the March-based year before, hence the one added.
    const long year = year_of_era + era * 400 + (month <= 2);
    return (year - 1970) * 12 + month - 1;
}

// The -1 marks "nothing to share" and cannot be mistaken for a yield of 0; percent_text and
// below_target both test for it.
double share(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : -1; }

// Other results count as unfinished in the yields and never as a first, second or last attempt.
bool has_verdict(const run_outcome &run) { return run.result == run_result::pass || run.result == run_result::fail; }

// The pairs a run failed, as bits 0 to 31.
uint32_t failed_pairs(const run_outcome &run)
{
    // One bit per pair, so a pair with several failures in one run counts that run once. The range
    // check also keeps the shift within the 32 bits of the word.
    uint32_t pairs = 0;
    for (const auto &failure : run.failures)
        if (failure.pair >= 0 && failure.pair < 32)
            pairs |= uint32_t(1) << failure.pair;
    return pairs;
}

// Those that still fail before those that passed later, then the newest last run first.
bool newer_last_run(const failing_card &a, const failing_card &b)
{
    // When just one of the two has passed later, a comes first exactly if b is that one.
    if (a.passed_later != b.passed_later)
        return b.passed_later;
    // Equal starts fall back on the serial, so the order does not depend on how the cards arrived.
    // Used as a heap's "less", this order puts the card that belongs last in the list on top.
    return a.last.started_us > b.last.started_us ||
           (a.last.started_us == b.last.started_us && a.serial > b.serial);
}

// Indexed by the value of slice, so the order here must stay that of the enum.
const char *const slice_names_in_order[] = {"station", "day", "week", "month", "part", "lot", "operator", "fixture"};

} // namespace

long day_clock::day(int64_t micros)
{
    // Rounding down puts an instant just before 1970 in day -1; plain division would put it in day
    // 0.
    int64_t seconds = floor_div(micros, 1000000);
    if (utc_)
        return long(floor_div(seconds, 86400));
    int64_t quarter = floor_div(seconds, 900);
    // The mask works as a modulo because the table has 512 entries, a power of two, and it gives a
    // valid index for negative quarters too. Quarters 512 apart share a slot, so the stored
    // quarter is compared before the offset is used.
    offset &known = offsets_[size_t(quarter & int64_t(offsets_.size() - 1))];
    if (known.quarter != quarter) {
        time_t at = time_t(seconds);
        struct tm local;
        localtime_r(&at, &local);
        known = {quarter, local.tm_gmtoff};
    }
    // With an offset of 3600, second 82800 (23:00 UTC on day 0) becomes 86400, which is local day
    // 1.
    return long(floor_div(seconds + known.seconds, 86400));
}

int64_t day_clock::day_start(long day) const
{
    if (utc_)
        return int64_t(day) * day_us;
    // The date is taken in UTC, where no offset can shift it, and then read again as a local date.
    time_t noon = time_t(int64_t(day) * 86400 + 43200);
    struct tm date;
    gmtime_r(&noon, &date);
    date.tm_hour = date.tm_min = date.tm_sec = 0;
    // With -1, mktime works out itself whether summer time applies on that date. Local days can
    // last 23 or 25 hours, so their starts cannot be had by multiplying.
    date.tm_isdst = -1;
    return int64_t(mktime(&date)) * 1000000;
}

std::string day_clock::time_text(int64_t micros) const
{
    // Rounded down: -1 microsecond shows as 23:59:59 of 1969-12-31 in UTC, not as midnight of
    // 1970.
    time_t at = time_t(floor_div(micros, 1000000));
    struct tm parts;
    char text[64];
    if (utc_) {
        gmtime_r(&at, &parts);
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    } else {
        localtime_r(&at, &parts);
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
    }
    return text;
}

std::string day_clock::zone_text() const
{
    if (utc_)
        return "UTC";
    // localtime_r need not read TZ again by itself, so the zone is set up first.
    tzset();
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    char abbreviation[32];
    strftime(abbreviation, sizeof abbreviation, "%Z", &parts);
    const char *tz = getenv("TZ");
    // TZ may begin with a colon, which is not part of the zone's name. A TZ of "Europe/Berlin" in
    // winter gives "local time (TZ Europe/Berlin, CET)"; one equal to the abbreviation is not
    // repeated.
    std::string zone = tz && *tz ? std::string(tz[0] == ':' ? tz + 1 : tz) : "";
    return "local time (" + (zone.empty() || zone == abbreviation ? "" : "TZ " + zone + ", ") + abbreviation + ")";
}

bool day_clock::days_of_utc() const
{
    if (utc_)
        return true;
    // Without TZ the answer is false even if the system's own zone is UTC; just the names listed
    // below are recognised, by exact spelling.
    const char *tz = getenv("TZ");
    if (!tz)
        return false;
    std::string zone = tz[0] == ':' ? tz + 1 : tz;
    for (const char *name : {"UTC", "UTC0", "Etc/UTC", "GMT", "GMT0", "Etc/GMT", "Universal", "Etc/Universal", "Zulu",
                             "Etc/Zulu"})
        if (zone == name)
            return true;
    return false;
}

std::string day_text(long day) { return day_of(int64_t(day) * day_us); }

const char *slice_name(slice by) { return slice_names_in_order[int(by)]; }

// The match is exact, case included, and *by is left as it was when nothing matches.
bool slice_from_name(const std::string &name, slice *by)
{
    for (size_t i = 0; i < std::size(slice_names_in_order); ++i)
        if (name == slice_names_in_order[i]) {
            *by = slice(i);
            return true;
        }
    return false;
}

std::string slice_names()
{
    std::string names;
    const size_t count = std::size(slice_names_in_order);
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + slice_names_in_order[i];
    return names;
}

double first_pass_yield(const yield_row &row) { return share(row.first_passed, row.first_attempts); }

// Shares the denominator of the first-pass yield, so the two can be compared directly; final_yield
// divides by cards instead.
double second_pass_yield(const yield_row &row) { return share(row.second_passed, row.first_attempts); }

double mean_duration_seconds(const yield_row &row)
{
    return row.timed_runs > 0 ? double(row.duration_sum_us) / double(row.timed_runs) / 1e6 : -1;
}

bool below_target(const yield_row &row, double target)
{
    // A row without first attempts has a yield of -1 and is not below any target. A yield equal to
    // the target is not below it either.
    double yield = first_pass_yield(row);
    return target >= 0 && yield >= 0 && yield < target;
}

double final_yield(const yield_row &row) { return share(row.final_passed, row.cards); }

std::string percent_text(double share)
{
    if (share < 0)
        return "-";
    char text[16];
    snprintf(text, sizeof text, "%.1f %%", share);
    return text;
}

line_tally::line_tally(day_clock &clock, size_t failing_kept) : clock_(clock), failing_kept_(failing_kept)
{
    // day_clock::day relies on localtime_r, which need not look at TZ itself; setting the zone
    // once here spares a call for each run.
    tzset();
}

// The index becomes part of the keys in groups_ and pairs_, so stations_ may grow but must not be
// reordered or shortened.
int line_tally::station_index(const std::string &station)
{
    // Few stations, many runs: a look along the list.
    for (size_t i = stations_.size(); i > 0; --i)
        if (stations_[i - 1] == station)
            return int(i - 1);
    stations_.push_back(station);
    return int(stations_.size() - 1);
}

std::string period_text(period_length length, long period)
{
    // Inverse of the week number worked out in tally_card: week 1 starts on day 1 * 7 - 3 = 4,
    // Monday 1970-01-05.
    return length == period_length::day ? day_text(period) : "week of " + day_text(period * 7 - 3);
}

std::string month_text(long month)
{
    char text[48];
    // Rounded down so the month stays within 1 to 12 before 1970: month -1 gives years -1 and
    // 1969-12.
    const long years = long(floor_div(month, 12));
    snprintf(text, sizeof text, "%04ld-%02ld", 1970 + years, month - years * 12 + 1);
    return text;
}

// Names are numbered in order of first appearance, so their rows are not alphabetical until by()
// sorts them. names_ and name_indexes_ must grow together: one turns a number into a name, the
// other a name into its number.
long line_tally::name_index(int kind, const std::string &name)
{
    auto &indexes = name_indexes_[kind];
    auto found = indexes.find(name);
    if (found != indexes.end())
        return found->second;
    auto &names = names_[kind];
    names.push_back(name);
    indexes.emplace(name, long(names.size() - 1));
    return long(names.size() - 1);
}

void line_tally::add(const run_outcome &run)
{
    ++runs_seen_;
    // An empty serial ends the card before it even if that one was empty too, so each run without
    // a serial is tallied alone. A serial that came back after another one would be counted as a
    // second card.
    if (!card_.empty() && (run.serial.empty() || run.serial != card_.back().serial))
        tally_card();
    card_.push_back(run);
    // The card_ vectors run in parallel: entry i of each belongs to run i.
    card_stations_.push_back(station_index(run.station));
    card_days_.push_back(clock_.day(run.started_us));
    card_names_.push_back({name_index(part_group, run.part), name_index(lot_group, run.lot),
                           name_index(operator_group, run.operator_name), name_index(fixture_group, run.fixture)});
}

void line_tally::finish()
{
    // tally_card empties the buffer, so calling this twice counts nothing twice.
    if (!card_.empty())
        tally_card();
}

void line_tally::read(results_store &store, const run_filter &filter, bool with_failures)
{
    store.each_outcome(filter, with_failures, [&](const run_outcome &run) { add(run); });
    finish();
}

yield_row &line_tally::group(const group_key &key)
{
    for (auto &[recent, row] : recent_groups_)
        if (recent == key)
            return *row;
    // A ring of the last few: a map's rows stay where they are.
    const size_t kept = 32;
    yield_row *row = &groups_[key];
    // Once 32 entries are held, the oldest is overwritten first. The pointers stay valid because
    // inserting into a std::map does not move its rows and nothing erases from groups_.
    if (recent_groups_.size() < kept)
        recent_groups_.push_back({key, row});
    else
        recent_groups_[recent_next_++ % kept] = {key, row};
    return *row;
}

// Needs at least one buffered run, as it looks at the front one; add and finish both check. The
// steps below share run_keys, and the buffers are emptied last because the steps and on_card read
// them.
void line_tally::tally_card()
{
    const bool named = !card_.front().serial.empty();
    auto keys_of = [&](size_t i) {
        int station = card_stations_[i];
        long day = card_days_[i];
        // Day 0 was a Thursday: weeks from Monday start 3 days before it.
        long week = long(floor_div(int64_t(day) + 3, 7));
        const auto &names = card_names_[i];
        // The ten keys differ from each other, so a run is counted once per row. Stations get rows
        // by day and overall, while the other kinds exist for the whole line alone.
        return std::array<group_key, 10>{{{station, day_group, day},
                                          {station, all_group, 0},
                                          {-1, day_group, day},
                                          {-1, week_group, week},
                                          {-1, month_group, month_of_day(day)},
                                          {-1, part_group, names[0]},
                                          {-1, lot_group, names[1]},
                                          {-1, operator_group, names[2]},
                                          {-1, fixture_group, names[3]},
                                          {-1, all_group, 0}}};
    };
    // Each run's groups, found once.
    std::vector<std::array<group_key, 10>> run_keys;
    run_keys.reserve(card_.size());
    for (size_t i = 0; i < card_.size(); ++i)
        run_keys.push_back(keys_of(i));
    auto in_group = [&](size_t i, const group_key &key) {
        return std::find(run_keys[i].begin(), run_keys[i].end(), key) != run_keys[i].end();
    };
    // The card's second verdict: a retest that passed counts in the
    // second-pass yield of the groups that hold both attempts.
    const run_outcome *second = nullptr;
    size_t second_index = 0;
    // A run without a serial cannot be matched with a retest, so the loop is skipped for it.
    for (size_t i = 0; named && i < card_.size(); ++i)
        if (has_verdict(card_[i]) && card_[i].attempt == 2) {
            second = &card_[i];
            second_index = i;
        }
    // The figures each run adds to its groups.
    for (size_t i = 0; i < card_.size(); ++i) {
        const run_outcome &run = card_[i];
        for (const auto &key : run_keys[i]) {
            yield_row &row = group(key);
            // An unfinished run adds to this one figure, which keeps its duration out of the mean
            // and its attempt out of the yields.
            if (!has_verdict(run)) {
                ++row.unfinished;
                continue;
            }
            ++row.runs;
            ++row.timed_runs;
            row.duration_sum_us += run.duration_us;
            if (!named)
                continue;
            if (run.attempt == 1) {
                ++row.first_attempts;
                row.first_passed += run.result == run_result::pass;
                // The later pass is credited to the first attempt's row, so second_passed cannot
                // exceed first_attempts. A card failing at station A on Monday and passing there
                // on Tuesday counts in A's overall row, but not in A's row for Monday.
                row.second_passed += run.result == run_result::pass ||
                                     (second && second->result == run_result::pass && in_group(second_index, key));
            } else {
                ++row.retests;
            }
        }
    }
    // The card once in each group it was checked in, as its last run there:
    // the highest attempt, whatever order the runs came in.
    if (named) {
        // Held apart from the rows until all the runs are seen, since a later one may replace the
        // choice. FAIL at attempt 1 and PASS at attempt 2 on the same day give that day one card
        // and one final pass.
        std::vector<std::pair<group_key, size_t>> last;  // group, run
        for (size_t i = 0; i < card_.size(); ++i) {
            if (!has_verdict(card_[i]))
                continue;
            for (const auto &key : run_keys[i]) {
                auto found = std::find_if(last.begin(), last.end(), [&](const auto &l) { return l.first == key; });
                if (found == last.end())
                    last.push_back({key, i});
                else if (card_[i].attempt > card_[found->second].attempt)
                    found->second = i;
            }
        }
        for (const auto &[key, i] : last) {
            yield_row &row = group(key);
            ++row.cards;
            row.final_passed += card_[i].result == run_result::pass;
        }
    }
    // The pairs: each run that failed one, and each card once per pair on
    // the line and at each station; a run without a serial is a card of its own.
    std::vector<std::pair<int, uint32_t>> card_pairs;  // station or -1, pairs
    // The reference points into card_pairs and holds only until the next push_back, so it is used
    // at once.
    auto pairs_of_card = [&](int station) -> uint32_t & {
        for (auto &entry : card_pairs)
            if (entry.first == station)
                return entry.second;
        card_pairs.push_back({station, 0});
        return card_pairs.back().second;
    };
    // Turns the gathered bits into one card per pair and place. A card failing pair 3 twice at one
    // station adds 2 runs but 1 card, there and on the line.
    auto count_cards = [&] {
        for (const auto &[station, pairs] : card_pairs)
            for (int pair = 0; pair < 32; ++pair)
                if (pairs & (uint32_t(1) << pair))
                    ++pairs_[station][size_t(pair)].cards;
        card_pairs.clear();
    };
    for (size_t i = 0; i < card_.size(); ++i) {
        // Failures of unfinished runs count here too, since the result is not asked for.
        uint32_t pairs = failed_pairs(card_[i]);
        if (pairs == 0)
            continue;
        for (int station : {card_stations_[i], -1}) {
            auto &tallies = pairs_[station];
            for (int pair = 0; pair < 32; ++pair)
                if (pairs & (uint32_t(1) << pair))
                    ++tallies[size_t(pair)].runs;
            // Verdicts are counted per failure, not per run, so their sum can exceed the pair's
            // runs when one run holds several failures of that pair.
            for (const auto &failure : card_[i].failures)
                if (failure.pair >= 0 && failure.pair < 32)
                    ++tallies[size_t(failure.pair)].verdicts[failure.verdict];
            pairs_of_card(station) |= pairs;
        }
        if (!named)
            count_cards();
    }
    count_cards();
    // The card's last verdict, or its last run when it has none; where
    // the runs are some of the card's, its latest verdict among all of them.
    if (named) {
        failing_card card;
        card.serial = card_.front().serial;
        const run_outcome *last = &card_.back();
        const run_outcome *last_verdict = nullptr;
        bool failed_here = false;
        for (const auto &run : card_) {
            // An aborted run or an error counts as failed here as well, as anything but a pass
            // does.
            failed_here = failed_here || run.result != run_result::pass;
            if (!has_verdict(run))
                continue;
            ++card.attempts;
            if (!last_verdict || run.attempt > last_verdict->attempt)
                last_verdict = &run;
        }
        if (last_verdict)
            last = last_verdict;
        bool failing = last->result != run_result::pass;
        bool listed = failing;
        // A count of 0 or more means the run carries figures on all of its card's runs, which then
        // overrule those chosen. If only a FAIL was chosen but the card has 2 verdicts, the latest
        // a PASS, then attempts is 2, passed_later is true and the card is still listed.
        if (last->card_verdicts >= 0) {
            card.attempts = last->card_verdicts;
            card.latest_us = last->card_latest_us;
            failing = card.attempts == 0 || last->card_latest != run_result::pass;
            card.passed_later = !failing;
            listed = failed_here;
        }
        if (listed) {
            // Counted before the list is cut, so the counts stay exact however few cards are kept.
            ++(failing ? failing_count_ : passed_later_count_);
            card.station = last->station;
            card.last = *last;
            if (failing_kept_ > 0) {
                card.runs = card_;
                failing_.push_back(std::move(card));
                std::push_heap(failing_.begin(), failing_.end(), newer_last_run);
                // The new card goes in first and then the last in list order comes out, which may
                // be the new card itself. Cards that passed later are dropped before any that
                // still fail.
                if (failing_.size() > failing_kept_) {
                    std::pop_heap(failing_.begin(), failing_.end(), newer_last_run);
                    failing_.pop_back();
                }
            }
        }
        ++cards_seen_;
        // The callback gets the live buffer, cleared right after: it must copy what it wants to
        // keep and must not call add. Its flag is listed, so for partly chosen cards it tells of a
        // failure among the chosen runs.
        if (on_card)
            on_card(card_, listed);
    }
    card_.clear();
    card_stations_.clear();
    card_days_.clear();
    card_names_.clear();
}

kept_tallies line_tally::kept() const
{
    kept_tallies kept;
    auto station_of = [&](int station) { return station < 0 ? std::string() : stations_[size_t(station)]; };
    for (const auto &[key, row] : groups_) {
        auto [station, kind, value] = key;
        // The at-station flag keeps the line's row apart from a station with an empty name. Names
        // replace the indexes, which mean nothing outside this tally.
        kept_tallies::group group{station >= 0, station_of(station), kind, 0, ""};
        if (kind >= part_group && kind < all_group)
            group.name = names_.at(kind)[size_t(value)];
        else
            group.period = value;
        // add_kept reads these ten counts by position, so both orders must change together.
        kept.groups[group] = {row.runs,         row.cards,   row.first_attempts, row.first_passed, row.second_passed,
                              row.final_passed, row.retests, row.unfinished,     row.timed_runs,   row.duration_sum_us};
    }
    for (const auto &[station, tallies] : pairs_)
        for (int pair = 0; pair < 32; ++pair) {
            const pair_tally &tally = tallies[size_t(pair)];
            if (tally.runs == 0)
                continue;
            // The entry with an empty verdict holds the pair's totals; those with a verdict carry
            // runs alone, their cards left at 0.
            kept.pairs[{station >= 0, station_of(station), pair, ""}] = {tally.runs, tally.cards};
            for (const auto &[verdict, runs] : tally.verdicts)
                kept.pairs[{station >= 0, station_of(station), pair, verdict}] = {runs, 0};
        }
    kept.cards = cards_seen_;
    kept.failing = failing_count_;
    for (const auto &card : failing())
        kept.failing_cards.push_back(
            {card.serial, card.station, card.last.reason, card.last.started_us, card.last.result, card.attempts});
    return kept;
}

void line_tally::add_kept(const kept_tallies &kept)
{
    for (const auto &[group, counts] : kept.groups) {
        // Kept figures carry names, so they are numbered anew in this tally's own lists.
        int station = group.at_station ? station_index(group.station) : -1;
        long value = group.kind >= part_group && group.kind < all_group ? name_index(group.kind, group.name)
                                                                        : long(group.period);
        yield_row &row = groups_[{station, group.kind, value}];
        row.runs += counts[0];
        row.cards += counts[1];
        row.first_attempts += counts[2];
        row.first_passed += counts[3];
        row.second_passed += counts[4];
        row.final_passed += counts[5];
        row.retests += counts[6];
        row.unfinished += counts[7];
        row.timed_runs += counts[8];
        row.duration_sum_us += counts[9];
        // The line's overall row holds each run once, with a verdict (counts[0]) or unfinished
        // (counts[7]). Adding from other rows would count the same runs again.
        if (!group.at_station && group.kind == all_group)
            runs_seen_ += counts[0] + counts[7];
    }
    for (const auto &[key, counts] : kept.pairs) {
        pair_tally &tally = pairs_[key.at_station ? station_index(key.station) : -1][size_t(key.pair & 31)];
        if (key.verdict.empty()) {
            tally.runs += counts[0];
            tally.cards += counts[1];
        } else {
            tally.verdicts[key.verdict] += counts[0];
        }
    }
    cards_seen_ += kept.cards;
    failing_count_ += kept.failing;
    for (const auto &kept_card : kept.failing_cards) {
        failing_card card;
        card.serial = kept_card.serial;
        // The rebuilt card has just what was kept; its runs stay empty until each_failing_card
        // lets the caller fill them.
        card.station = card.last.station = kept_card.station;
        card.last.serial = kept_card.serial;
        card.last.started_us = kept_card.started_us;
        card.last.result = kept_card.result;
        card.last.reason = kept_card.reason;
        card.attempts = kept_card.attempts;
        failing_.push_back(std::move(card));
    }
    // Sorting puts the cards to drop at the end. The heap must then be rebuilt, as it wants the
    // last in order at the front, or later pushes in tally_card would drop the wrong card.
    std::sort(failing_.begin(), failing_.end(), newer_last_run);
    if (failing_.size() > failing_kept_)
        failing_.resize(failing_kept_);
    std::make_heap(failing_.begin(), failing_.end(), newer_last_run);
}

// The callback may fill in runs, but must leave the serial, passed_later and the last run's start
// alone, as the heap's order rests on them.
void line_tally::each_failing_card(const std::function<void(failing_card &)> &complete)
{
    for (auto &card : failing_)
        complete(card);
}

kept_tallies card_contribution(const std::vector<run_outcome> &runs)
{
    day_clock utc(true);
    // All the runs must share one serial, so a single kept place is enough for the card if it
    // fails.
    line_tally tally(utc, 1);
    for (const auto &run : runs)
        tally.add(run);
    tally.finish();
    return tally.kept();
}

// To replace a card's share, its old contribution is taken away with -1 and the new one added with
// 1. Rows that drop to zero stay in the maps.
void add_tallies(kept_tallies &sum, const kept_tallies &part, int sign)
{
    for (const auto &[group, counts] : part.groups) {
        auto &into = sum.groups[group];
        for (size_t i = 0; i < counts.size(); ++i)
            into[i] += sign * counts[i];
    }
    for (const auto &[key, counts] : part.pairs) {
        auto &into = sum.pairs[key];
        for (size_t i = 0; i < counts.size(); ++i)
            into[i] += sign * counts[i];
    }
    sum.cards += sign * part.cards;
    sum.failing += sign * part.failing;
}

std::vector<std::string> line_tally::stations() const
{
    // Sorted as a copy, since the row keys index stations_ itself.
    std::vector<std::string> names = stations_;
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<yield_row> line_tally::by_station_and_day() const
{
    std::vector<yield_row> rows;
    for (const auto &[key, row] : groups_) {
        auto [station, kind, value] = key;
        if (station >= 0 && kind == day_group) {
            rows.push_back(row);
            rows.back().station = stations_[size_t(station)];
            rows.back().period = day_text(value);
        }
    }
    // By station name; the map has each station's days in order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const yield_row &a, const yield_row &b) { return a.station < b.station; });
    rows.push_back(total());
    return rows;
}

std::vector<yield_row> line_tally::by_station() const
{
    std::vector<yield_row> rows;
    for (const auto &[key, row] : groups_)
        if (std::get<0>(key) >= 0 && std::get<1>(key) == all_group) {
            rows.push_back(row);
            rows.back().station = stations_[size_t(std::get<0>(key))];
        }
    std::sort(rows.begin(), rows.end(), [](const yield_row &a, const yield_row &b) { return a.station < b.station; });
    rows.push_back(total());
    return rows;
}

std::vector<yield_row> line_tally::by(slice by) const
{
    if (by == slice::station) {
        std::vector<yield_row> rows = by_station();
        for (auto &row : rows)
            row.name = row.station;
        return rows;
    }
    // In the order of slice. The first entry only fills the place of station, which was dealt with
    // above.
    const int kinds[] = {all_group, day_group, week_group, month_group, part_group, lot_group, operator_group,
                         fixture_group};
    const int kind = kinds[int(by)];
    std::vector<yield_row> rows;
    for (const auto &[key, row] : groups_) {
        auto [station, group_kind, value] = key;
        if (station >= 0 || group_kind != kind)
            continue;
        rows.push_back(row);
        yield_row &added = rows.back();
        switch (by) {
        case slice::day: added.name = added.period = day_text(value); break;
        case slice::week: added.name = added.period = period_text(period_length::week, value); break;
        case slice::month: added.name = added.period = month_text(value); break;
        default: added.name = names_.at(kind)[size_t(value)]; break;
        }
    }
    // Periods are in order already; names by name.
    if (kind >= part_group)
        std::sort(rows.begin(), rows.end(), [](const yield_row &a, const yield_row &b) { return a.name < b.name; });
    rows.push_back(total());
    return rows;
}

yield_row line_tally::total() const
{
    auto found = groups_.find({-1, all_group, 0});
    // Looked up without inserting, so a tally without runs gives an all-zero row and stays
    // unchanged.
    return found == groups_.end() ? yield_row{} : found->second;
}

period_length line_tally::period_chosen() const
{
    bool any = false;
    long first = 0, last = 0;
    for (const auto &[key, row] : groups_)
        if (std::get<0>(key) < 0 && std::get<1>(key) == day_group) {
            // The map yields the days in ascending order, so the first met is the earliest. The
            // span counts, not the days with runs: days 100 to 130 make 31 and stay days, 100 to
            // 131 make 32 and become weeks.
            first = any ? first : std::get<2>(key);
            last = std::get<2>(key);
            any = true;
        }
    return any && last - first + 1 > 31 ? period_length::week : period_length::day;
}

// No row over all is appended here, unlike in the other listings.
std::vector<yield_row> line_tally::by_period(period_length length) const
{
    std::vector<yield_row> rows;
    int kind = length == period_length::day ? day_group : week_group;
    for (const auto &[key, row] : groups_)
        if (std::get<0>(key) < 0 && std::get<1>(key) == kind) {
            rows.push_back(row);
            rows.back().period = period_text(length, std::get<2>(key));
        }
    return rows;
}

std::vector<pair_failure_count> line_tally::pairs(const std::string &station) const
{
    // The index -1 stands for the line and is kept when no station is named; an unknown station
    // gives an empty list rather than the line's.
    int index = -1;
    if (!station.empty()) {
        auto found = std::find(stations_.begin(), stations_.end(), station);
        if (found == stations_.end())
            return {};
        index = int(found - stations_.begin());
    }
    std::vector<pair_failure_count> found;
    auto tallies = pairs_.find(index);
    if (tallies == pairs_.end())
        return found;
    for (int pair = 0; pair < 32; ++pair) {
        const pair_tally &tally = tallies->second[size_t(pair)];
        if (tally.runs > 0)
            found.push_back({pair, tally.runs, tally.cards, tally.verdicts});
    }
    return found;
}

std::vector<failing_card> line_tally::failing() const
{
    // failing_ is in heap order, which is not the order of the list, so a copy is sorted and the
    // heap left intact.
    std::vector<failing_card> cards = failing_;
    std::sort(cards.begin(), cards.end(), newer_last_run);
    return cards;
}

std::vector<pair_failure_count> pareto_order(std::vector<pair_failure_count> pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(), [](const pair_failure_count &a, const pair_failure_count &b) {
        return a.failed_runs > b.failed_runs || (a.failed_runs == b.failed_runs && a.pair < b.pair);
    });
    return pairs;
}

std::vector<pair_failure_count> pareto_order_by_cards(std::vector<pair_failure_count> pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(), [](const pair_failure_count &a, const pair_failure_count &b) {
        return a.cards > b.cards || (a.cards == b.cards && a.pair < b.pair);
    });
    return pairs;
}

std::vector<long> failures_per_pair(const std::vector<pair_failure_count> &pairs)
{
    // Pairs without a row stay at 0, so the result has 32 entries whatever is passed in.
    std::vector<long> counts(32, 0);
    for (const auto &row : pairs)
        if (row.pair >= 0 && row.pair < 32)
            counts[size_t(row.pair)] = row.failed_runs;
    return counts;
}

std::string verdict_kinds(const pair_failure_count &row)
{
    std::vector<std::pair<std::string, long>> kinds(row.verdicts.begin(), row.verdicts.end());
    // Being stable, the sort leaves verdicts with equal counts in the order row.verdicts gave
    // them.
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    std::string text;
    for (const auto &[verdict, count] : kinds)
        text += (text.empty() ? "" : ", ") + verdict + " " + std::to_string(count);
    return text;
}

std::string result_word(run_result result, const std::string &reason)
{
    switch (result) {
    case run_result::pass: return "PASS";
    case run_result::fail: return "FAIL";
    // The reason appears only here; for a pass or a fail it is ignored.
    default: return std::string(run_result_id(result)) + ": " + reason;
    }
}
