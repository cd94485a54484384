/*
 * Turns runs into yields, pair failures and a list of failing cards in one pass. line_tally::read
 * streams outcomes into add, which gathers consecutive runs of one serial, and tally_card then
 * adds that card to the groups, the pair tallies and the heap of failing cards. The runs of a
 * serial must therefore come one after another, and finish is needed after the last run to count
 * the final card. The reporting methods only read these totals, with day_clock supplying days and
 * texts for times.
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

// -1 marks a share of nothing, which percent_text shows as "-" rather than as 0 %.
double share(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : -1; }

// A run with another result counts as unfinished and enters no yield.
bool has_verdict(const run_outcome &run) { return run.result == run_result::pass || run.result == run_result::fail; }

// The pairs a run failed, as bits 0 to 31.
uint32_t failed_pairs(const run_outcome &run)
{
    // A pair that failed in both directions sets its bit once; failures of pairs 0 and 5 give 33.
    // Pairs outside 0 to 31 are passed over, as a shift that far is undefined.
    uint32_t pairs = 0;
    for (const auto &failure : run.failures)
        if (failure.pair >= 0 && failure.pair < 32)
            pairs |= uint32_t(1) << failure.pair;
    return pairs;
}

// Sorts the newest last run first. As the order of a heap it puts the oldest at the front, which
// is the one tally_card drops. The serial settles equal times.
bool newer_last_run(const failing_card &a, const failing_card &b)
{
    return a.last.started_us > b.last.started_us ||
           (a.last.started_us == b.last.started_us && a.serial > b.serial);
}

} // namespace

long day_clock::day(int64_t micros)
{
    int64_t seconds = floor_div(micros, 1000000);
    if (utc_)
        return long(floor_div(seconds, 86400));
    // The offset from UTC is looked up once for a quarter of an hour and kept, as localtime_r for
    // every run would be slow; it is taken to hold for the whole quarter.
    int64_t quarter = floor_div(seconds, 900);
    // The low bits of the quarter choose the slot, for negative quarters too. This needs the size
    // of offsets_ to be a power of two.
    offset &known = offsets_[size_t(quarter & int64_t(offsets_.size() - 1))];
    if (known.quarter != quarter) {
        time_t at = time_t(seconds);
        struct tm local;
        localtime_r(&at, &local);
        known = {quarter, local.tm_gmtoff};
    }
    // With an offset of 3600, 23:30 UTC on day 0 is 84600 + 3600 = 88200 seconds, which is day 1.
    return long(floor_div(seconds + known.seconds, 86400));
}

int64_t day_clock::day_start(long day) const
{
    if (utc_)
        return int64_t(day) * day_us;
    // The day number is first turned into a calendar date by way of UTC; mktime then reads that
    // date as local time.
    time_t noon = time_t(int64_t(day) * 86400 + 43200);
    struct tm date;
    gmtime_r(&noon, &date);
    date.tm_hour = date.tm_min = date.tm_sec = 0;
    // Leaves it to mktime to find out whether summer time applies at that moment.
    date.tm_isdst = -1;
    return int64_t(mktime(&date)) * 1000000;
}

std::string day_clock::time_text(int64_t micros) const
{
    // Rounded down, so that one microsecond before 1970 shows as 23:59:59 of the day before.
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
    tzset();
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    char abbreviation[32];
    strftime(abbreviation, sizeof abbreviation, "%Z", &parts);
    const char *tz = getenv("TZ");
    // TZ may start with a colon, which is not part of the zone's name.
    std::string zone = tz && *tz ? std::string(tz[0] == ':' ? tz + 1 : tz) : "";
    // TZ=Europe/Berlin in winter gives "local time (TZ Europe/Berlin, CET)"; a zone equal to its
    // abbreviation is shown once, as in "local time (UTC)".
    return "local time (" + (zone.empty() || zone == abbreviation ? "" : "TZ " + zone + ", ") + abbreviation + ")";
}

std::string day_text(long day) { return day_of(int64_t(day) * day_us); }

double first_pass_yield(const yield_row &row) { return share(row.first_passed, row.first_attempts); }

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
    // localtime_r is not bound to read TZ itself, so the zone is set up before the first day is
    // worked out.
    tzset();
}

int line_tally::station_index(const std::string &station)
{
    // Few stations, many runs: a look along the list.
    for (size_t i = stations_.size(); i > 0; --i)
        if (stations_[i - 1] == station)
            return int(i - 1);
    // Names are only ever appended, so an index stays valid in the group keys and pair tallies for
    // the life of the tally.
    stations_.push_back(station);
    return int(stations_.size() - 1);
}

std::string period_text(period_length length, long period)
{
    // The reverse of the week number in tally_card: week 1 starts on day 1 * 7 - 3 = 4, Monday
    // 1970-01-05.
    return length == period_length::day ? day_text(period) : "week of " + day_text(period * 7 - 3);
}

void line_tally::add(const run_outcome &run)
{
    ++runs_seen_;
    // A new serial closes the card before it. A run without a serial closes it too, even after
    // another such run, so unnamed runs are never joined.
    if (!card_.empty() && (run.serial.empty() || run.serial != card_.back().serial))
        tally_card();
    // The three lists run in parallel: station and day of card_[i] are at the same index.
    card_.push_back(run);
    card_stations_.push_back(station_index(run.station));
    card_days_.push_back(clock_.day(run.started_us));
}

void line_tally::finish()
{
    // Does nothing when no card is open, so a second call changes no figure.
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
    const size_t kept = 16;
    // Makes an empty row for a new key, so a group exists once a run has been counted in it.
    yield_row *row = &groups_[key];
    // Successive runs mostly share their groups, and the ring spares them the map lookup. Once
    // full, its entries are replaced in turn.
    if (recent_groups_.size() < kept)
        recent_groups_.push_back({key, row});
    else
        recent_groups_[recent_next_++ % kept] = {key, row};
    return *row;
}

void line_tally::tally_card()
{
    const bool named = !card_.front().serial.empty();
    // The groups a run belongs to: its station by day and overall, then the whole line, station
    // -1, by day, week and overall.
    auto keys_of = [&](size_t i) {
        int station = card_stations_[i];
        long day = card_days_[i];
        // Day 0 was a Thursday: weeks from Monday start 3 days before it.
        long week = long(floor_div(int64_t(day) + 3, 7));
        return std::array<group_key, 5>{{{station, day_group, day},
                                         {station, all_group, 0},
                                         {-1, day_group, day},
                                         {-1, week_group, week},
                                         {-1, all_group, 0}}};
    };
    // The figures each run adds to its groups.
    for (size_t i = 0; i < card_.size(); ++i) {
        const run_outcome &run = card_[i];
        for (const auto &key : keys_of(i)) {
            yield_row &row = group(key);
            if (!has_verdict(run)) {
                ++row.unfinished;
                continue;
            }
            ++row.runs;
            // Without a serial the run cannot be told to be a first attempt or a retest.
            if (!named)
                continue;
            if (run.attempt == 1) {
                ++row.first_attempts;
                row.first_passed += run.result == run_result::pass;
            } else {
                ++row.retests;
            }
        }
    }
    // The card once in each group it was checked in, as its last run there:
    // the highest attempt, whatever order the runs came in.
    if (named) {
        // A card that failed on Monday as attempt 1 and passed on Tuesday as attempt 2 is a failed
        // card in Monday's group and a passed one in Tuesday's and in the line's total.
        std::vector<std::pair<group_key, size_t>> last;  // group, run
        for (size_t i = 0; i < card_.size(); ++i) {
            if (!has_verdict(card_[i]))
                continue;
            for (const auto &key : keys_of(i)) {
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
    // The reference points into card_pairs and is good only until the next entry is added, so it
    // is used at once.
    auto pairs_of_card = [&](int station) -> uint32_t & {
        for (auto &entry : card_pairs)
            if (entry.first == station)
                return entry.second;
        card_pairs.push_back({station, 0});
        return card_pairs.back().second;
    };
    // Counts the card once for each pair gathered so far, then starts afresh: a card that failed
    // pair 3 in three runs adds 3 to runs and 1 to cards.
    auto count_cards = [&] {
        for (const auto &[station, pairs] : card_pairs)
            for (int pair = 0; pair < 32; ++pair)
                if (pairs & (uint32_t(1) << pair))
                    ++pairs_[station][size_t(pair)].cards;
        card_pairs.clear();
    };
    for (size_t i = 0; i < card_.size(); ++i) {
        uint32_t pairs = failed_pairs(card_[i]);
        if (pairs == 0)
            continue;
        for (int station : {card_stations_[i], -1}) {
            auto &tallies = pairs_[station];
            for (int pair = 0; pair < 32; ++pair)
                if (pairs & (uint32_t(1) << pair))
                    ++tallies[size_t(pair)].runs;
            // Verdicts are counted by failure, not by run: a pair that failed in both directions
            // adds one to runs and two to its verdicts.
            for (const auto &failure : card_[i].failures)
                if (failure.pair >= 0 && failure.pair < 32)
                    ++tallies[size_t(failure.pair)].verdicts[failure.verdict];
            pairs_of_card(station) |= pairs;
        }
        if (!named)
            count_cards();
    }
    // After an unnamed run card_pairs is already empty, and this adds nothing.
    count_cards();
    // The card's last verdict, or its last run when it has none.
    if (named) {
        failing_card card;
        card.serial = card_.front().serial;
        const run_outcome *last = &card_.back();
        const run_outcome *last_verdict = nullptr;
        for (const auto &run : card_) {
            if (!has_verdict(run))
                continue;
            ++card.attempts;
            // Of runs with equal attempt numbers the first one stays.
            if (!last_verdict || run.attempt > last_verdict->attempt)
                last_verdict = &run;
        }
        if (last_verdict)
            last = last_verdict;
        // A card that has no verdict at all is counted as failing as well.
        if (last->result != run_result::pass) {
            // Counts every failing card, also those the limited list below drops.
            ++failing_count_;
            card.station = last->station;
            card.last = *last;
            if (failing_kept_ > 0) {
                // A copy, as card_ is still needed for on_card and last points into it.
                card.runs = card_;
                failing_.push_back(std::move(card));
                std::push_heap(failing_.begin(), failing_.end(), newer_last_run);
                // One card too many: the front of the heap, the card whose last run is oldest,
                // goes, so the newest failing_kept_ cards remain.
                if (failing_.size() > failing_kept_) {
                    std::pop_heap(failing_.begin(), failing_.end(), newer_last_run);
                    failing_.pop_back();
                }
            }
        }
        // Called for passing cards too, and before the runs are cleared below.
        if (on_card)
            on_card(card_, last->result != run_result::pass);
    }
    card_.clear();
    card_stations_.clear();
    card_days_.clear();
}

std::vector<std::string> line_tally::stations() const
{
    // A copy is sorted, because the group keys hold indexes into stations_.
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
    // The line's total is the last row, also when there is no other.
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

yield_row line_tally::total() const
{
    auto found = groups_.find({-1, all_group, 0});
    return found == groups_.end() ? yield_row{} : found->second;
}

period_length line_tally::period_chosen() const
{
    bool any = false;
    long first = 0, last = 0;
    // The map gives the line's days in ascending order, so the first one met is the earliest. The
    // span includes both ends and any days without runs: days 100 to 130 make 31 and stay days,
    // 100 to 131 make 32 and become weeks.
    for (const auto &[key, row] : groups_)
        if (std::get<0>(key) < 0 && std::get<1>(key) == day_group) {
            first = any ? first : std::get<2>(key);
            last = std::get<2>(key);
            any = true;
        }
    return any && last - first + 1 > 31 ? period_length::week : period_length::day;
}

std::vector<yield_row> line_tally::by_period(period_length length) const
{
    // A period in which no run fell has no row.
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
    // -1 is the whole line, meant by an empty station name. A station that was never seen gives an
    // empty list.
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
    // The heap is only partly ordered, so a copy is sorted for the caller, newest last run first.
    std::vector<failing_card> cards = failing_;
    std::sort(cards.begin(), cards.end(), newer_last_run);
    return cards;
}

std::vector<pair_failure_count> pareto_order(std::vector<pair_failure_count> pairs)
{
    // Equal counts go by pair number, so the order does not depend on how the rows came in.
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
    // The index is the pair number; pairs without a row stay at 0.
    std::vector<long> counts(32, 0);
    for (const auto &row : pairs)
        if (row.pair >= 0 && row.pair < 32)
            counts[size_t(row.pair)] = row.failed_runs;
    return counts;
}

std::string verdict_kinds(const pair_failure_count &row)
{
    std::vector<std::pair<std::string, long>> kinds(row.verdicts.begin(), row.verdicts.end());
    // Stable, so that kinds with equal counts keep the order they have in row.verdicts.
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
    // A run without a verdict is shown with its reason, as the result alone does not say what
    // stopped it.
    default: return std::string(run_result_id(result)) + ": " + reason;
    }
}
