/*
 * Builds the HTML section that tells how the stations are doing at now_us: first the alerts, then
 * a table with a row to each station that has reported its state. The times last heard are
 * gathered first, as both the silence alerts and the table depend on them. Alerts are collected as
 * plain text and escaped once, when they are written out.
 */
#include "results/line_now.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "record/line_names.h"
#include "results/escaping.h"
#include "results/watch_bounds.h"

namespace {

std::string percent(double ratio)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f %%", ratio * 100);
    return text;
}

std::string minutes(int64_t us)
{
    // Whole minutes, rounded down: 150 seconds, 150000000 us, gives "2 min".
    return std::to_string(us / 60000000) + " min";
}

} // namespace

std::string line_now_section(const line_watch &watched, int64_t now_us, double yield_target, const day_clock &clock)
{
    // When each station was heard from last: its state or its latest run.
    std::map<std::string, int64_t> heard;
    // An entry starts at 0, so the first time seen replaces it and later ones only move it
    // forward. The loop over the states gives each station of the table an entry, even one without
    // a tally.
    for (const auto &tally : watched.tallies)
        heard[tally.station] = std::max(heard[tally.station], tally.last_recorded_us);
    for (const auto &state : watched.stations)
        heard[state.station] = std::max(heard[state.station], state.heard_us);

    std::vector<std::string> banners;
    // yield_target is a ratio, not a percentage: 17 of 20 cards is 0.85, which is under 0.9 and
    // shows as "85.0 %". Stations with too few cards are passed over, and a negative target raises
    // no alert, as no ratio lies below it.
    for (const auto &passes : watched.first_passes)
        if (passes.last_cards >= yield_alert_least_cards &&
            double(passes.last_passed) / double(passes.last_cards) < yield_target)
            banners.push_back("Station " + passes.station + ": first-pass yield " +
                              percent(double(passes.last_passed) / double(passes.last_cards)) + " over its last " +
                              std::to_string(passes.last_cards) + " cards, under the target of " +
                              percent(yield_target));
    for (const auto &state : watched.stations) {
        // Silence counts only while somebody is signed in; a station left without an operator may
        // be quiet for as long as it likes.
        int64_t silent = now_us - heard[state.station];
        if (!state.operator_name.empty() && silent > silent_alert_us)
            banners.push_back("Station " + state.station + ": " + state.operator_name + " signed in, silent for " +
                              minutes(silent));
        // A spool_oldest_us of 0 means the time is not known; without this test the wait would be
        // counted from 1970.
        if (state.spool_runs > 0 && state.spool_oldest_us && now_us - state.spool_oldest_us > spool_alert_us)
            banners.push_back("Station " + state.station + ": a run has waited in its spool for " +
                              minutes(now_us - state.spool_oldest_us) + " (" + std::to_string(state.spool_runs) +
                              " waiting)");
    }
    for (const auto &streak : watched.streaks)
        if (streak.cards >= worn_fixture_cards)
            banners.push_back("Station " + streak.station + ": " + pair_name(streak.pair) + " failed on " +
                              std::to_string(streak.cards) + " cards in a row; check the fixture");

    std::string html = "<section id=\"line-now\"><h2>Stations now</h2>\n";
    for (const auto &banner : banners)
        html += "<p class=\"banner\" role=\"alert\">" + html_escaped(banner) + "</p>\n";
    // The banners are already in html, so alerts drawn from tallies and streaks still show when no
    // station has reported.
    if (watched.stations.empty())
        return html + "<p>No station has said it is there.</p></section>\n";
    html += "<table id=\"stations-now\"><thead><tr><th>Station</th><th>Now</th><th>Operator</th><th>Lanes</th>"
            "<th>Spool</th><th>Program</th></tr></thead><tbody>\n";
    for (const auto &state : watched.stations) {
        int64_t last = heard[state.station];
        // Away is tested first: a station that fell silent in the middle of a check shows as away,
        // not as checking. The row's class below uses the same bound, so the two agree.
        std::string now = now_us - last > away_after_us ? "away since " + clock.time_text(last)
                          : checking(state)             ? "checking"
                                                        : "idle";
        std::string lanes;
        for (const auto &lane : state.lanes)
            lanes += (lanes.empty() ? "" : "; ") + lane.lane + ": " + lane.doing +
                     (lane.serial.empty() ? "" : " " + lane.serial);
        std::string spool = state.spool_runs == 0 ? "empty"
                                                  : std::to_string(state.spool_runs) + " waiting" +
                                                        (state.spool_oldest_us ? ", the oldest from " +
                                                                                     clock.time_text(state.spool_oldest_us)
                                                                               : "");
        html += "<tr class=\"" + std::string(now_us - last > away_after_us ? "away" : "here") + "\"><td>" +
                html_escaped(state.station) + "</td><td>" + html_escaped(now) + "</td><td>" +
                html_escaped(state.operator_name.empty() ? "nobody signed in" : state.operator_name) + "</td><td>" +
                html_escaped(lanes) + "</td><td>" + html_escaped(spool) + "</td><td>" +
                html_escaped(state.program_version) + "</td></tr>\n";
    }
    return html + "</tbody></table></section>\n";
}
