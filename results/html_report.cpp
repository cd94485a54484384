/*
 * Builds one self-contained HTML page of test figures, with inline SVG charts and an inline style
 * sheet, and writes it to a stream. write_page first fills a line_tally, either from the store's
 * kept figures through read_kept or by passing the chosen runs one by one through shown_on_page,
 * and only then writes the page from top to bottom. The helpers return finished markup as strings
 * and escape the names they put in. One page_links object makes the links, and its ids must agree
 * with the ids that the sections and the connector's pins carry.
 */
#include "results/html_report.h"

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <limits.h>
#include <map>
#include <optional>
#include <utility>

#include "record/line_names.h"
#include "results/arguments.h"
#include "results/escaping.h"
#include "results/figures.h"
#include "results/margins_section.h"
#include "results/store_url.h"
#include "results/svg_drawing.h"
#include "results/wall_page.h"

namespace {

// The most periods the yield chart shows, the latest ones.
const size_t chart_periods = 53;
// Bars in a Pareto panel: the line's, and each station's.
const size_t line_bars = 10, station_bars = 8;
// Cards that still fail named on the line's page; the rest follow it.
const size_t failing_on_line_page = 8;
// Up to this many cards, each has its section; beyond, only those that still fail.
const size_t card_sections = 200;

// An id for a name: its URL escape with : for %, which the escape writes
// as %3A itself, so that two names never share one.
std::string anchor(const char *kind, const std::string &name)
{
    // The kind in front keeps a station and a card of the same name apart. Station "A:1" is
    // escaped to "A%3A1" and so gets the id "station-A:3A1". Links and sections both get their ids
    // from here, so a change reaches both ends.
    std::string id = std::string(kind) + "-" + uri_escaped(name);
    std::replace(id.begin(), id.end(), '%', ':');
    return id;
}

// Where the station, serial and pair named on the page lead.
class page_links {
public:
    // An empty base makes the links lead to places within the page; otherwise they are queries
    // built on the base.
    explicit page_links(const std::string &base) : base_(base) {}

    std::string station(const std::string &name, const std::string &text) const
    {
        return link("station", name, anchor("station", name), text);
    }
    std::string serial(const std::string &name) const { return link("serial", name, anchor("card", name), name); }
    std::string pair(int pair, const std::string &text) const
    {
        // The id uses pair_digits, as the circles in connector_chart do, while the query value is
        // the plain number. If the two sides wrote their digits differently, the link within the
        // page would lead nowhere.
        return link("pair", std::to_string(pair), "pair-" + pair_digits(pair), text);
    }

private:
    // The parameter follows the base directly, so the base must already end in whatever separates
    // it from a query parameter. The value is escaped twice, first for the URL and then, with the
    // whole target, for the attribute; the text is escaped here too, so callers pass it plain.
    std::string link(const char *parameter, const std::string &value, const std::string &id,
                     const std::string &text) const
    {
        std::string target = base_.empty() ? "#" + id : base_ + parameter + "=" + uri_escaped(value);
        return "<a href=\"" + html_escaped(target) + "\">" + html_escaped(text) + "</a>";
    }
    std::string base_;
};

// "66.7 % (2 of 3)", or "-" when there is nothing to share.
std::string yield_with_counts(double share, long part, long whole)
{
    // A share below zero means that there was nothing to divide by, which must not be mistaken for
    // a yield of 0 %. The charts and tables here test for the same sign.
    if (share < 0)
        return "-";
    return html_escaped(percent_text(share)) + " <span class=\"count\">(" + std::to_string(part) + " of " +
           std::to_string(whole) + ")</span>";
}

// Each period gets a slot with two bars that meet at its centre, first-pass yield on the left and
// final yield on the right. The rows must come oldest first, since the surplus is dropped from the
// front.
std::string yield_chart(const std::vector<yield_row> &all_periods, period_length length)
{
    std::vector<yield_row> periods = all_periods;
    if (periods.size() > chart_periods)
        periods.erase(periods.begin(), periods.end() - long(chart_periods));
    const double left = 40, top = 14, height = 140, width = 640;
    std::string svg = "<svg id=\"yield-per-period\" viewBox=\"0 0 700 196\" role=\"img\" "
                      "aria-label=\"first-pass and final yield per " +
                      std::string(length == period_length::day ? "day" : "week") + "\">";
    for (int percent = 0; percent <= 100; percent += 25) {
        // SVG's y grows downwards, so the share is taken from 1: 100 % lies at y 14, 50 % at 84
        // and 0 % at 154.
        double y = top + height * (1 - percent / 100.0);
        svg += svg_line(left, y, left + width, y, "grid");
        svg += svg_text(left - 4, y + 3, std::to_string(percent) + "%", "end");
    }
    // Counting at least one period keeps the division defined when there are none, in which case
    // only the grid and the legend are drawn.
    double slot = width / double(std::max<size_t>(periods.size(), 1));
    // Two bars fill at most 80 % of a slot, which leaves a gap between periods. With 16 periods a
    // slot is 40 wide and a bar 16; with ten or fewer the limit of 24 applies, so that a few
    // periods do not become broad blocks.
    double bar = std::min(slot * 0.4, 24.0);
    bool labelled = periods.size() <= 16;
    for (size_t i = 0; i < periods.size(); ++i) {
        const yield_row &row = periods[i];
        double x = left + slot * double(i) + slot / 2;
        struct {
            double share;
            long part, whole;
            const char *fill, *what;
            double x;
        } bars[] = {{first_pass_yield(row), row.first_passed, row.first_attempts, "#4a78b5", "first-pass yield", x - bar},
                    {final_yield(row), row.final_passed, row.cards, "#5aa05a", "final yield", x}};
        for (const auto &b : bars) {
            std::string title = row.period + ": " + b.what + " ";
            if (b.share < 0) {
                // A period without first attempts is not a period of 0 %.
                svg += svg_text(b.x + bar / 2, top + height - 3, "-", "middle", " class=\"none\"");
                // Goes on without a rectangle or a tooltip; the dash just drawn stands in the
                // bar's place.
                continue;
            }
            title += percent_text(b.share) + " (" + std::to_string(b.part) + " of " + std::to_string(b.whole) + ")";
            // The height is reckoned up from the base line at 154. A share of 75 gives 105, so the
            // bar starts at y 49.
            double h = height * b.share / 100;
            svg += svg_rect(b.x, top + height - h, bar, h, b.fill, title);
            // Beyond 16 periods the figures above the bars would run into each other, so they are
            // left to the tooltips.
            if (labelled)
                svg += svg_text(b.x + bar / 2, top + height - h - 2, number(b.share).substr(0, 5),
                                "middle", " class=\"label\"");
        }
        // With more than 16 periods only every n-th is named, n being a tenth of their number
        // rounded up. For 53 periods n is 62 / 10 = 6, which names the periods 0, 6 and so on to
        // 48, nine in all.
        if (periods.size() <= 16 || i % ((periods.size() + 9) / 10) == 0) {
            // The last ten characters of the period are taken and five of them dropped below, so a
            // label has five. A period shorter than ten characters would make substr start beyond
            // the end and throw.
            std::string day = row.period.substr(row.period.size() - 10);
            svg += svg_text(x, top + height + 13, day.substr(5));
        }
    }
    svg += svg_rect(left, 182, 10, 8, "#4a78b5", "first-pass yield") +
           svg_text(left + 14, 190, "first-pass yield", "start");
    svg += svg_rect(left + 120, 182, 10, 8, "#5aa05a", "final yield") + svg_text(left + 134, 190, "final yield", "start");
    // The parts join to a text such as "the last 53 weeks from Monday of 60", or "1 day" when a
    // single day is there and nothing was dropped.
    std::string shown = std::to_string(periods.size()) + " " + (length == period_length::day ? "day" : "week") +
                        (periods.size() == 1 ? "" : "s") + (length == period_length::week ? " from Monday" : "");
    if (periods.size() < all_periods.size())
        shown = "the last " + shown + " of " + std::to_string(all_periods.size());
    svg += svg_text(left + width, 190, shown + "; -: no first attempts", "end");
    return svg + "</svg>";
}

// One Pareto: bars labelled with their counts on a scale from 0 to the
// most, the cumulative share on an axis from 0 % to 100 % at the right.
std::string pareto_panel(const std::vector<pair_failure_count> &ordered, bool by_cards, double left, double top,
                         double width, double height, size_t bars_shown, const page_links &links,
                         const std::string &what)
{
    // Scale, bars, figures and cumulative line all take their counts through this one choice, so a
    // panel cannot mix runs with cards.
    auto measure = [&](const pair_failure_count &row) { return by_cards ? row.cards : row.failed_runs; };
    // The total runs over all the pairs given, not just those drawn, so the cumulative line stops
    // short of 100 % when failing pairs are left out for want of bars. Starting the most at 1
    // keeps the bar height from being divided by zero.
    long total = 0, most = 1;
    for (const auto &row : ordered) {
        total += measure(row);
        most = std::max(most, measure(row));
    }
    std::string svg;
    for (int percent = 0; percent <= 100; percent += 25) {
        double y = top + height * (1 - percent / 100.0);
        svg += svg_line(left, y, left + width, y, "grid");
        svg += svg_text(left + width + 3, y + 3, std::to_string(percent) + "%", "start", " class=\"axis\"");
    }
    svg += svg_text(left - 3, top + 3, std::to_string(most), "end", " class=\"axis\"") +
           svg_text(left - 3, top + height + 3, "0", "end", " class=\"axis\"");
    size_t bars = std::min(ordered.size(), bars_shown);
    // The slot comes from the number of bars there is room for, not from the number drawn. Two
    // failing pairs in a panel for ten thus get bars as wide as ten would, and charts with the
    // same room can be compared.
    double slot = width / double(bars_shown);
    std::string cumulative_line, points;
    long cumulative = 0;
    for (size_t i = 0; i < bars; ++i) {
        const pair_failure_count &row = ordered[i];
        // A bar takes the middle 70 % of its slot, with 15 % free on each side, and the pair with
        // the most failures reaches the full height.
        double x = left + slot * double(i) + slot * 0.15, h = height * double(measure(row)) / double(most);
        std::string title = pair_name(row.pair) + ": failed in " + std::to_string(row.failed_runs) + " runs of " +
                            std::to_string(row.cards) + " cards (" + verdict_kinds(row) + ")";
        svg += svg_rect(x, top + height - h, slot * 0.7, h, by_cards ? "#d9843b" : "#c0504d", title);
        svg += svg_text(x + slot * 0.35, top + height - h - 2, std::to_string(measure(row)), "middle",
                        " class=\"label\"");
        // The element is written out here because its content is a link, which is markup already
        // and must go in as it is.
        svg += "<text x=\"" + number(x + slot * 0.35) + "\" y=\"" + number(top + height + 11) +
               "\" text-anchor=\"middle\">" + links.pair(row.pair, pair_digits(row.pair)) + "</text>";
        cumulative += measure(row);
        // The point stands over the bar's middle at the share reached so far. Counts of 5, 3 and 2
        // give 50, 80 and 100 %, which with a top of 24 and a height of 132 are y 90, 50.4 and 24.
        std::string point = number(x + slot * 0.35) + "," +
                            number(top + height * (1 - double(cumulative) / double(std::max(total, 1L))));
        cumulative_line += point + " ";
    }
    // Without bars there are no points, and the line is left out.
    if (bars > 0)
        svg += "<polyline points=\"" + cumulative_line + "\" class=\"cumulative\"/>";
    svg += svg_text(left, top - 12, what + (by_cards ? ": cards" : ": runs"), "start", " class=\"panel\"");
    return svg;
}

// By runs and by distinct cards, side by side.
std::string pareto_chart(const std::vector<pair_failure_count> &pairs, size_t bars, const page_links &links,
                         const std::string &id, const std::string &what, bool captioned)
{
    // The panels start at y 24. With a caption they are 132 high and end at 156, which leaves room
    // for the pair numbers and for the caption at 192; without one they are 92 high and the
    // drawing ends at 150. Both heights change together with the chart height below.
    double height = captioned ? 200 : 150;
    // An empty id writes no attribute. The stations' charts are made that way, since there can be
    // several on one page and an id may stand only once in a document.
    std::string svg = "<svg" + (id.empty() ? std::string() : " id=\"" + id + "\"") + " class=\"pareto\" viewBox=\"0 0 700 " +
                      number(height) + "\" role=\"img\" aria-label=\"" + html_escaped(what) +
                      ": line pairs by failed runs and by cards\">";
    double chart = captioned ? 132 : 92;
    // Each panel is sorted by its own measure, so a pair may stand first by runs and further back
    // by cards. The panels take x 30 to 320 and 380 to 670, and the gap between them holds the
    // first one's percentages and the second one's counts.
    svg += pareto_panel(pareto_order(pairs), false, 30, 24, 290, chart, bars, links, what);
    svg += pareto_panel(pareto_order_by_cards(pairs), true, 380, 24, 290, chart, bars, links, what);
    if (captioned)
        svg += svg_text(30, 192, "bars: runs (left) or distinct cards (right) in which the pair failed; line: their "
                                 "cumulative share",
                        "start");
    return svg + "</svg>";
}

// Lighter for few failures, darker red for the most; grey-green for none.
std::string pin_colour(long failures, long most)
{
    // Zero has a colour of its own, so that a pair that never failed differs clearly from one that
    // failed once among many.
    if (failures == 0)
        return "#e6efe6";
    // The share must lie between 0 and 1, which holds as long as failures do not exceed most; each
    // colour part then fits in two hex digits and the text in the eight bytes with its end mark.
    // Half of the most gives "#d27369", the most itself "#be1e1e".
    double share = double(failures) / double(std::max(most, 1L));
    int green = int(200 - 170 * share), blue = int(180 - 150 * share);
    char colour[8];
    snprintf(colour, sizeof colour, "#%02x%02x%02x", 230 - int(40 * share), green, blue);
    return colour;
}

// Draws one circle per line pair, coloured relative to the worst pair of this selection, so the
// same colour on two pages need not mean the same count. The vector must hold a figure for each of
// the line_pairs pairs: it is indexed by pair, and the maximum of an empty one could not be read.
std::string connector_chart(const std::vector<long> &per_pair)
{
    long most = *std::max_element(per_pair.begin(), per_pair.end());
    std::string svg = "<svg id=\"connector\" viewBox=\"0 0 700 120\" role=\"img\" "
                      "aria-label=\"the connector's 32 line pairs coloured by failures\">";
    svg += "<rect x=\"20\" y=\"8\" width=\"660\" height=\"84\" rx=\"10\" class=\"shell\"/>";
    for (int pair = 0; pair < line_pairs; ++pair) {
        // Pairs 0 to 15 form the upper row and the rest the lower one, each pair 40 to the right
        // of the one before. Pair 17 is in column 1 of the lower row, at x 90 and y 68.
        double x = 50 + 40 * (pair % 16), y = pair < 16 ? 32 : 68;
        std::string title = pair_name(pair) + ": failed in " + std::to_string(per_pair[size_t(pair)]) + " runs";
        // The id is where a pair's link leads when links stay within the page. The data attributes
        // give the pair and its count as plain numbers, without the wording of the tooltip.
        svg += "<circle id=\"pair-" + pair_digits(pair) + "\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
               "\" r=\"13\" fill=\"" + pin_colour(per_pair[size_t(pair)], most) + "\" class=\"pin\" data-pair=\"" +
               std::to_string(pair) + "\" data-failures=\"" + std::to_string(per_pair[size_t(pair)]) + "\"><title>" +
               html_escaped(title) + "</title></circle>";
        // White digits are used once a count is more than half the most: of at most 5, 3 is dark
        // (6 > 5) and 2 is not. If no pair failed, 0 > 0 is false and the digits stay dark on the
        // light pins.
        bool dark = per_pair[size_t(pair)] * 2 > most;
        svg += svg_text(x, y + 4, pair_digits(pair), "middle", dark ? " class=\"on-dark\"" : "");
    }
    svg += svg_text(20, 112, "pin k: pair k (Lk-U(31-k)); the darker, the more runs it failed in; most: " +
                                 std::to_string(most), "start");
    return svg + "</svg>";
}

// The text is plain, and the callers escape it. A value too long for the buffer would be cut off
// by snprintf rather than written past its end.
std::string seconds_text(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// A row per group, then the total: runs, cards and the three yields, each
// with its counts; a first-pass yield below the target marked.
std::string yield_table(const std::vector<yield_row> &rows, const char *id, const char *group, const char *total_name,
                        const std::function<std::string(const yield_row &)> &name_cell, double target)
{
    // The group's title, the total's name and whatever name_cell returns go in as markup, so the
    // callback has to escape the names or return a finished link.
    std::string html = std::string("<table id=\"") + id + "\"><thead><tr><th>" + group +
                       "</th><th>runs</th><th>cards</th><th>first-pass yield</th><th>second-pass yield</th>"
                       "<th>final yield</th><th>retests</th><th>no verdict</th></tr></thead><tbody>";
    for (const auto &row : rows) {
        // The last row is the total by its place alone, whatever it contains. Callers must pass it
        // last; name_cell is not asked about it.
        bool total = &row == &rows.back();
        bool below = below_target(row, target);
        // The row can carry both classes: "total below", "total", "below" or none. The total is
        // held against the target like the single groups.
        std::string classes = std::string(total ? "total" : "") + (below ? total ? " below" : "below" : "");
        html += (classes.empty() ? std::string("<tr>") : "<tr class=\"" + classes + "\">") + "<td>" +
                (total ? std::string(total_name) : name_cell(row)) + "</td><td>" + std::to_string(row.runs) +
                "</td><td>" + std::to_string(row.cards) + "</td><td>" +
                yield_with_counts(first_pass_yield(row), row.first_passed, row.first_attempts) +
                (below ? " <span class=\"mark\">below target</span>" : "") + "</td><td>" +
                yield_with_counts(second_pass_yield(row), row.second_passed, row.first_attempts) + "</td><td>" +
                yield_with_counts(final_yield(row), row.final_passed, row.cards) + "</td><td>" +
                std::to_string(row.retests) + "</td><td>" + std::to_string(row.unfinished) + "</td></tr>";
    }
    return html + "</tbody></table>";
}

// The most days the stations' trends show, the latest.
const size_t trend_days = 14;

// Each station's first-pass yield and the check's mean duration per day, a
// row per station and a column per day: a station whose yield falls or
// whose checks grow slow shows in its row. A yield below the target and a
// duration above 1.5 times the day's mean over the line are marked.
std::string station_trends(const std::vector<yield_row> &station_days, const std::vector<yield_row> &days,
                           const page_links &links, double target)
{
    std::vector<std::string> shown;  // the days, without the total
    for (const auto &day : days)
        if (!day.period.empty())
            shown.push_back(day.period);
    // Taken before the older days are dropped, so that the note under the tables can say how many
    // there were.
    const size_t day_count = shown.size();
    if (shown.size() > trend_days)
        shown.erase(shown.begin(), shown.end() - long(trend_days));
    // The maps hold pointers into the two vectors passed in, which stay unchanged while the tables
    // are built. The total also gets an entry, under the empty period, which is not looked up
    // later.
    std::map<std::string, const yield_row *> line_day;
    for (const auto &day : days)
        line_day[day.period] = &day;
    std::vector<std::string> stations;
    std::map<std::pair<std::string, std::string>, const yield_row *> cell;
    for (const auto &row : station_days) {
        // A row without a station is a total and gets no line of its own here.
        if (row.station.empty())
            continue;
        // Only the last name is compared, so the rows must come grouped by station; a station that
        // came back later would be shown twice. The tables keep the order of the rows.
        if (stations.empty() || stations.back() != row.station)
            stations.push_back(row.station);
        cell[{row.station, row.period}] = &row;
    }
    std::string heading = "<thead><tr><th>station</th>";
    for (const auto &day : shown)
        heading += "<th>" + html_escaped(day.substr(5)) + "</th>";
    heading += "</tr></thead>";
    std::string yields = "<table id=\"station-yield-per-day\" class=\"trend\">" + heading + "<tbody>";
    std::string durations = "<table id=\"station-duration-per-day\" class=\"trend\">" + heading + "<tbody>";
    for (const auto &station : stations) {
        yields += "<tr><td>" + links.station(station, station) + "</td>";
        durations += "<tr><td>" + links.station(station, station) + "</td>";
        for (const auto &day : shown) {
            auto found = cell.find({station, day});
            // An empty cell holds the place of a day on which the station has no row; without it
            // the later days would slide under the wrong headings.
            if (found == cell.end()) {
                yields += "<td></td>";
                durations += "<td></td>";
                continue;
            }
            const yield_row &row = *found->second;
            double yield = first_pass_yield(row);
            std::string title = station + ", " + day + ": first-pass yield " + percent_text(yield) + " (" +
                                std::to_string(row.first_passed) + " of " + std::to_string(row.first_attempts) + ")";
            yields += std::string(below_target(row, target) ? "<td class=\"below\"" : "<td") + " title=\"" +
                      html_escaped(title) + "\">" + html_escaped(yield < 0 ? "-" : number(yield)) + "</td>";
            // The lookup by [] finds an entry each time, because the days shown were taken from
            // the same rows that filled line_day. A day missing there would insert a null pointer
            // and read through it.
            double seconds = mean_duration_seconds(row), line = mean_duration_seconds(*line_day[day]);
            // Both means must be above zero, as a negative one stands for no duration known. With
            // a line mean of 4 s, a station at exactly 6 s is not marked and one at 6.01 s is.
            bool slow = seconds > 0 && line > 0 && seconds > 1.5 * line;
            durations += std::string(slow ? "<td class=\"slow\"" : "<td") + " title=\"" +
                         html_escaped(station + ", " + day + ": mean duration of " + std::to_string(row.timed_runs) +
                                      " runs; the line's " + (line < 0 ? "-" : seconds_text(line))) +
                         "\">" + html_escaped(seconds < 0 ? "-" : seconds_text(seconds)) + "</td>";
        }
        yields += "</tr>";
        durations += "</tr>";
    }
    std::string note = day_count > shown.size()
                           ? "<p class=\"meta\">The last " + std::to_string(shown.size()) + " days of " +
                                 std::to_string(day_count) + ".</p>"
                           : "";
    // A negative target means that none is set, and the legend then names only the duration's
    // mark.
    return "<h3>First-pass yield per station and day, in percent</h3>" + yields + "</tbody></table>" +
           "<h3>Mean duration of the check per station and day</h3>" + durations + "</tbody></table>" + note +
           "<p class=\"meta\">Marked: " +
           (target >= 0 ? "a first-pass yield below the target " + html_escaped(percent_text(target)) + "; " : "") +
           "a mean duration above 1.5 times the line's that day.</p>";
}

// The cards from first to end; with the latest verdict among all their
// runs where the runs chosen are some of theirs.
std::string failing_table(const std::vector<failing_card> &cards, size_t first, size_t end, const page_links &links,
                          const day_clock &clock, const char *id, bool latest_known)
{
    std::string html = std::string("<table id=\"") + id + "\" class=\"failing\"><thead><tr><th>serial</th><th>" +
                       (latest_known ? "result here" : "last result") + "</th><th>attempts</th><th>station</th><th>" +
                       (latest_known ? "run" : "last run") + "</th>" +
                       (latest_known ? "<th>latest verdict of all its runs</th>" : "") + "</tr></thead><tbody>";
    // The end may lie beyond the list, so both limits are tested; a first at or after the end
    // gives a table with headings only.
    for (size_t i = first; i < end && i < cards.size(); ++i) {
        const failing_card &card = cards[i];
        html += "<tr><td>" + links.serial(card.serial) + "</td><td>" +
                html_escaped(result_word(card.last.result, card.last.reason)) + "</td><td>" +
                std::to_string(card.attempts) + "</td><td>" + links.station(card.station, card.station) + "</td><td>" +
                html_escaped(clock.time_text(card.last.started_us)) + "</td>";
        // This cell has to appear under the same condition as its heading above. A card whose
        // count of attempts is 0 shows "none" instead of a verdict, and passed_later decides the
        // word for the others.
        if (latest_known)
            html += "<td>" +
                    (card.attempts == 0 ? std::string("none")
                                        : html_escaped((card.passed_later ? "PASS, " : "FAIL, ") +
                                                       clock.time_text(card.latest_us))) +
                    "</td>";
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

// A direction other than these two is returned unchanged, so an unexpected value still shows on
// the page. The result is not escaped here; card_section does that.
std::string direction_short(const std::string &direction)
{
    if (direction == "lower_to_upper")
        return "L to U";
    if (direction == "upper_to_lower")
        return "U to L";
    return direction;
}

// The card's attempts: when, where, in which slot, by whom, on which
// fixture, what came of it and which run it was.
std::string card_section(const std::vector<run_outcome> &runs, const page_links &links, const day_clock &clock)
{
    // Needs at least one run, and takes the serial for the heading and the id from the first, so
    // the runs must all be of one card. The id is the one that page_links::serial leads to.
    const std::string &serial = runs.front().serial;
    std::string html = "<section class=\"card\" id=\"" + html_escaped(anchor("card", serial)) + "\"><h3>" +
                       html_escaped(serial) +
                       "</h3><table><thead><tr><th>attempt</th><th>started</th><th>station</th><th>slot</th>"
                       "<th>operator</th><th>fixture</th><th>result</th><th>failing pairs</th><th>duration</th>"
                       "<th>run</th></tr></thead><tbody>";
    for (const auto &run : runs) {
        // Gathers markup, because each pair is a link: the direction and verdict are escaped as
        // they are added, and the finished text goes into its cell as it is.
        std::string pairs;
        for (const auto &failure : run.failures)
            pairs += (pairs.empty() ? "" : ", ") + links.pair(failure.pair, pair_digits(failure.pair)) + " " +
                     html_escaped(direction_short(failure.direction) + " " + failure.verdict);
        // An attempt of 0 or less is a run without a number in the count and shows as "-". The
        // duration is kept in microseconds, so 1500000 becomes "1.50 s".
        html += "<tr><td>" + (run.attempt > 0 ? std::to_string(run.attempt) : std::string("-")) + "</td><td>" +
                html_escaped(clock.time_text(run.started_us)) + "</td><td>" + links.station(run.station, run.station) +
                "</td><td>" + html_escaped(run.pci_address) + "</td><td>" + html_escaped(run.operator_name) +
                "</td><td>" + html_escaped(run.fixture) + "</td><td>" +
                html_escaped(result_word(run.result, run.reason)) + "</td><td>" + pairs + "</td><td>" +
                html_escaped(seconds_text(double(run.duration_us) / 1e6)) + "</td><td class=\"run-id\">" +
                html_escaped(run.run_id) + "</td></tr>";
    }
    return html + "</tbody></table></section>\n";
}

// The cards' sections as the runs go by: every card's while they are few,
// then only the failing ones, which the tally keeps with their runs.
struct card_sections_kept {
    std::vector<std::pair<std::string, std::string>> passed;  // serial, section
    size_t cards = 0;
    // The count goes on after the sections were dropped, so once it is past the limit the answer
    // stays false. Callers ask this before they use passed, because an empty list alone does not
    // tell whether there were no such cards or too many.
    bool all_kept() const { return cards <= card_sections; }
};

// Goes into the page's head as it stands, so that the page needs no second file. The class names
// must match those in the charts and tables above. The margins section and options.line_now land
// in the same page and are styled by these rules too. For printing, div.details starts a new
// sheet, which sets the line's part apart from the details.
const char style[] = R"(
@page { size: A4 portrait; margin: 10mm; }
* { box-sizing: border-box; }
body { font: 10pt/1.3 "DejaVu Sans", Arial, sans-serif; color: #222; margin: 0 auto; max-width: 190mm; }
h1 { font-size: 15pt; margin: 0 0 1mm; }
h2 { font-size: 11pt; margin: 3mm 0 1mm; }
h3 { font-size: 10pt; margin: 3mm 0 1mm; }
p { margin: 0.5mm 0; }
p.meta { color: #555; }
a { color: #1f4f8f; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.3mm 2mm; border-bottom: 1px solid #ccc; text-align: right; }
th:first-child, td:first-child { text-align: left; }
table.failing td, table.failing th, section.card td, section.card th { text-align: left; }
tr.total td { font-weight: bold; border-top: 1.5px solid #222; }
tr.below td, td.below, td.slow { background: #f8dcdc; }
span.mark { color: #a02020; font-weight: bold; }
p.selection { font-weight: bold; }
table.trend td { text-align: right; font-size: 8pt; }
table.trend td:first-child { text-align: left; }
td.run-id { font-size: 7pt; color: #555; }
span.count { color: #555; }
svg { display: block; width: 100%; height: auto; max-height: 60mm; }
svg text { font-size: 11px; fill: #222; }
svg text.label { font-size: 9px; }
svg text.axis { font-size: 9px; fill: #555; }
svg text.panel { font-weight: bold; }
svg text.none { font-size: 14px; fill: #888; }
svg a text, svg text a { fill: #1f4f8f; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .cumulative { fill: none; stroke: #222; stroke-width: 1.5; }
svg .shell { fill: #f4f4f4; stroke: #888; }
svg .pin { stroke: #555; stroke-width: 1; }
svg text.on-dark { fill: #fff; }
svg .limit { stroke: #c0504d; stroke-width: 1.5; stroke-dasharray: 4 2; }
svg .median { stroke: #222; stroke-width: 2; }
svg .worst { stroke: #888; stroke-width: 1.5; }
svg text.marginal-pair { fill: #a02020; font-weight: bold; }
td.near { background: #fbe7d3; }
td.beyond { background: #f8dcdc; font-weight: bold; }
tr.pair th { text-align: left; padding-top: 1mm; }
table#margins-table td:last-child, table#margins-table th:last-child { text-align: left; }
section { break-inside: avoid; }
p.banner { background: #fde2e1; border-left: 6px solid #c62828; padding: 0.4em 0.8em; font-weight: bold; }
tr.away td { color: #8a6d00; }
div.details { break-before: page; }
div.stations svg { max-height: 40mm; }
@media print {
  body { font-size: 8pt; line-height: 1.2; }
  h1 { font-size: 13pt; }
  h2 { font-size: 10pt; margin: 1.5mm 0 0.5mm; }
  div.line table { font-size: 7.5pt; }
  th, td { padding: 0 1.5mm; }
  div.line svg { max-height: 36mm; }
  a { color: inherit; text-decoration: none; }
}
)";

// The run as the page shows it: each free text cut to text_shown. A name
// cut so leads to no card or station, which the page then says.
const run_outcome &shown_on_page(const run_outcome &run, run_outcome &cut)
{
    // The length is compared first, so cut_text is called only for a text longer than text_shown.
    auto too_long = [](const std::string &text) {
        return text.size() > text_shown && cut_text(text, text_shown) != text;
    };
    bool any = false;
    // This list and the one that cuts must name the same fields. One missing here could leave a
    // long text whole, and one missing below would be found too long and still not be cut.
    for (const std::string *text : {&run.serial, &run.station, &run.reason, &run.run_id, &run.operator_name,
                                    &run.part, &run.part_revision, &run.lot, &run.fixture, &run.pci_address})
        any = any || too_long(*text);
    for (const auto &failure : run.failures)
        any = any || too_long(failure.direction) || too_long(failure.verdict);
    // The usual run is handed back without a copy. Otherwise the caller's cut is overwritten and
    // returned, so the reference holds only until the next call with the same object; whoever
    // keeps the run must copy it first.
    if (!any)
        return run;
    cut = run;
    for (std::string *text : {&cut.serial, &cut.station, &cut.reason, &cut.run_id, &cut.operator_name, &cut.part,
                              &cut.part_revision, &cut.lot, &cut.fixture, &cut.pci_address})
        *text = cut_text(*text, text_shown);
    for (auto &failure : cut.failures) {
        failure.direction = cut_text(failure.direction, text_shown);
        failure.verdict = cut_text(failure.verdict, text_shown);
    }
    return cut;
}

// Whether a kept figure names something the page would cut.
bool cuts_a_name(const kept_tallies &kept)
{
    // Looks at the length alone and may answer true for a text that cut_text would leave as it is.
    // That costs only the slower pass over the runs, whereas a missed name would give figures
    // under a full name where that pass gives them under the cut one.
    auto too_long = [](const std::string &text) { return text.size() > text_shown; };
    for (const auto &[group, counts] : kept.groups)
        if (too_long(group.station) || too_long(group.name))
            return true;
    for (const auto &[key, counts] : kept.pairs)
        if (too_long(key.station) || too_long(key.verdict))
            return true;
    for (const auto &card : kept.failing_cards)
        if (too_long(card.serial) || too_long(card.station) || too_long(card.reason))
            return true;
    return false;
}

// The whole line's figures as the store keeps them, when its days are
// the page's and it has more cards than the page shows each of; the
// failing cards listed with their runs. False: the page works them out
// of every run.
bool read_kept(results_store &store, const run_filter &filter, const day_clock &clock, line_tally &tally,
               size_t listed_end, card_sections_kept &sections)
{
    // Each test that can answer false comes before the tally is touched, so the caller can go on
    // to fill the same tally from the runs without counting anything twice.
    if (!chooses_every_run(filter) || !clock.days_of_utc())
        return false;
    // Without pages the end is SIZE_MAX, which does not fit in a long, so LONG_MAX stands for no
    // limit.
    std::optional<kept_tallies> kept = store.kept(listed_end == SIZE_MAX ? size_t(LONG_MAX) : listed_end);
    // Up to card_sections cards, each has a section that lists its runs, which the kept figures
    // alone cannot give; such a selection is read in full.
    if (!kept || size_t(kept->cards) <= card_sections || cuts_a_name(*kept))
        return false;
    tally.add_kept(*kept);
    // Being above the limit, this count makes all_kept false. write_page then shows sections of
    // the failing cards only, the ones given their runs below.
    sections.cards = size_t(kept->cards);
    run_outcome cut;
    // Comes after add_kept, which brings in the cards walked here. Each card's runs are fetched by
    // serial alone, one query per card. The one cut object can serve all of them because push_back
    // copies the run before the next call overwrites it.
    tally.each_failing_card([&](failing_card &card) {
        run_filter runs;
        runs.serial = card.serial;
        store.each_outcome(runs, true, [&](const run_outcome &run) { card.runs.push_back(shown_on_page(run, cut)); });
    });
    return true;
}

} // namespace

// Returns false when the selection holds no runs; a complete, short page has been written by then,
// so the result tells of the content and not of a failed write.
bool write_page(results_store &store, const run_filter &filter, const page_options &options, std::ostream &out)
{
    day_clock clock(options.utc);
    page_links links(options.links_base);
    // The cards listed up to the end of this page are kept, the others counted.
    const size_t page = std::max<size_t>(options.page, 1);
    // Positions count from 0 and the end is exclusive: page 3 at 50 cards a page covers 100 up to
    // 150. A page size of 0 means a single list without pages, from 0 to SIZE_MAX. Page 0 was
    // raised to 1 above, as 0 - 1 would wrap around.
    const size_t listed_end = options.failing_per_page ? page * options.failing_per_page : SIZE_MAX;
    const size_t listed_first = options.failing_per_page ? (page - 1) * options.failing_per_page : 0;
    line_tally tally(clock, listed_end);
    card_sections_kept sections;
    // Set before the first run is added, or the cards finished until then would be missed. The
    // listed cards are only counted here, because the tally keeps their runs and their sections
    // are made later.
    tally.on_card = [&](const std::vector<run_outcome> &card, bool listed) {
        ++sections.cards;
        if (listed)
            return;
        // The count already includes this card, so the 200th still gets its section and the 201st
        // drops the ones gathered so far. This bounds the memory taken by a large selection.
        if (sections.all_kept())
            sections.passed.push_back({card.front().serial, card_section(card, links, clock)});
        else
            sections.passed.clear();
    };
    run_outcome cut;
    // Either way the tally is complete after this block, and the rest of the page does not depend
    // on which way was taken. finish comes after the last run and before the first figure is read.
    if (!read_kept(store, filter, clock, tally, listed_end, sections)) {
        store.each_outcome(filter, true, [&](const run_outcome &run) { tally.add(shown_on_page(run, cut)); }, true);
        tally.finish();
    }
    // The cards' runs are some of theirs: a card that failed in them may
    // have passed since.
    const bool some_runs = chooses_runs_of_cards(filter);
    // A page for one serial leads with that card's attempts and leaves out the yields, the card
    // listing and the closing card sections.
    const bool card_page = !filter.serial.empty();

    // The policy stands before the style and the body because a browser applies one given in a
    // meta element only to what comes after it.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\""
        << page_policy(false) << "\">";
    if (options.refresh_seconds > 0)
        out << "<meta http-equiv=\"refresh\" content=\"" << options.refresh_seconds << "\">";
    // In the wall page's frame, a link leads the whole window.
    if (options.framed)
        out << "<base target=\"_top\">";
    out << "<title>tarnovelix-qc station records</title><style>" << style << "</style></head><body>\n";
    out << "<h1>" << (card_page ? "Card " + html_escaped(filter.serial) : std::string("Station records"))
        << "</h1>\n<p class=\"selection\" id=\"selection\">Selection: " << html_escaped(selection_text(filter, clock))
        << ".</p>\n<p class=\"meta\">In " << html_escaped(options.store) << "; made "
        << html_escaped(clock.time_text(options.generated_us))
        << (options.refresh_seconds > 0 ? "; asked again every " + std::to_string(options.refresh_seconds) + " s" : "")
        << ".</p>\n<p class=\"meta\" id=\"zone\">Days and times in " << html_escaped(clock.zone_text()) << ".</p>\n";
    if (options.target >= 0)
        out << "<p class=\"meta\" id=\"target\">First-pass yield target " << html_escaped(percent_text(options.target))
            << ": the stations, days and parts below it are marked.</p>\n";
    // Put in as markup, so it must arrive escaped. It comes before the test for runs and therefore
    // shows on an empty selection too.
    out << options.line_now;
    if (tally.runs_seen() == 0) {
        out << "<p id=\"no-runs\">No runs recorded in this selection.</p>\n</body></html>\n";
        return false;
    }
    // The order matters below: the cards that still fail come first, then those that passed later.
    // The list goes no further than listed_end, while the two counts that follow cover the whole
    // selection.
    std::vector<failing_card> failing = tally.failing();
    const size_t still_failing = size_t(tally.failing_count());
    const size_t listed = size_t(tally.failing_count() + tally.passed_later_count());
    std::vector<pair_failure_count> line_pairs_failed = tally.pairs();
    period_length length = tally.period_chosen();
    // A yield of runs chosen because a pair failed in them is 0 % by the choice.
    const bool yields_mean_something = filter.pair < 0 && !card_page;

    // A card's page leads with its attempts.
    std::vector<std::pair<std::string, std::string>> shown = sections.all_kept() ? sections.passed
                                                                                 : decltype(sections.passed){};
    // Starts at this page's first card, as the list also holds those of the pages before.
    for (size_t i = listed_first; i < failing.size(); ++i)
        shown.push_back({failing[i].serial, card_section(failing[i].runs, links, clock)});
    // The pairs sort by serial first, which merges the passed and the failing cards into one
    // order.
    std::sort(shown.begin(), shown.end());
    if (card_page) {
        out << "<div class=\"attempts\">\n";
        for (const auto &card : shown)
            out << card.second;
        out << "</div>\n";
    }

    out << "<div class=\"line\">\n<section id=\"still-failing\"><h2>Cards that still fail</h2>";
    if (some_runs)
        out << "<p id=\"failed-here\">" << listed << (listed == 1 ? " card" : " cards")
            << " failed in this selection: " << still_failing << " still fail"
            << (still_failing == 1 ? "s" : "") << ", their latest run among all their runs without a PASS; "
            << listed - still_failing << " passed a later run.</p>";
    // The first few of this page's cards that still fail.
    size_t first_failing_end = listed_first;
    // Ends one past this page's last card that still fails. With 50 a page, 90 cards listed and 70
    // still failing, page 2 starts at 50 and this stops at 70; the rest, 70 to 89, passed later.
    // If the page starts beyond the list, it stays at listed_first.
    while (first_failing_end < failing.size() && !failing[first_failing_end].passed_later)
        ++first_failing_end;
    if (still_failing == 0) {
        out << "<p>None: the latest verdict of every card " << (some_runs ? "that failed here " : "") << "is PASS.</p>";
    } else if (listed_first >= still_failing) {
        // Reached only with pages, since without them listed_first is 0 and some cards still fail.
        // The link prefix must end where the page number goes.
        out << "<p>The " << still_failing << " that still fail are on the <a href=\""
            << html_escaped(options.next_page_link + "1") << "\">first page</a>.</p>";
    } else {
        out << failing_table(failing, listed_first, std::min(first_failing_end, listed_first + failing_on_line_page),
                             links, clock, "failing-cards", some_runs);
        // In the example of page 2 above, the table names 8 cards, on_this_page is 20 and the text
        // announces 12 more.
        size_t named = std::min(first_failing_end, listed_first + failing_on_line_page) - listed_first;
        size_t on_this_page = first_failing_end - listed_first;
        if (on_this_page > named)
            out << "<p>" << on_this_page - named << " more on this page, listed <a href=\"#all-failing\">after the "
                << "line's page</a>.</p>";
    }
    out << "</section>\n";
    if (yields_mean_something) {
        out << "<section><h2>Yield</h2>"
            << yield_table(tally.by_station(), "summary", "station", "all stations",
                           [&](const yield_row &row) { return links.station(row.station, row.station); },
                           options.target)
            << "</section>\n";
        out << "<section><h2>Yield per " << (length == period_length::day ? "day" : "week") << "</h2>"
            << yield_chart(tally.by_period(length), length) << "</section>\n";
    } else if (!card_page) {
        // A card's page gets no such note; only a choice by pair would leave the reader wondering
        // where the yields are.
        out << "<p id=\"no-yields\">No yields: the runs were chosen because " << html_escaped(pair_name(filter.pair))
            << " failed in them.</p>\n";
    }
    out << "<section><h2>Failing line pairs</h2>";
    if (line_pairs_failed.empty())
        out << "<p>No line pair failed.</p>";
    else
        out << pareto_chart(line_pairs_failed, line_bars, links, "pareto", "the line", true);
    out << "</section>\n</div>\n<div class=\"details\">\n";
    out << "<section><h2>The connector</h2>" << connector_chart(failures_per_pair(line_pairs_failed))
        << "</section>\n";
    // Reads the store itself with the same filter, apart from the tally. The callback makes its
    // serials lead to the same place as the others on this page.
    out << margins_section(store, filter, clock, [&](const std::string &serial) { return links.serial(serial); });

    // Every card listed: those of this page, and where the next page is;
    // nothing more where the line's page has named them all.
    const bool all_named_above = !some_runs && !options.failing_per_page && still_failing <= failing_on_line_page;
    // When runs were chosen, the listing is still needed for few cards, because those that passed
    // later are not named in the table above.
    const bool listing = !card_page && listed > 0 && !all_named_above;
    // A page number past the end gets a pointer back to the first page. With 120 cards at 50 a
    // page, page 4 starts at 150, and (120 + 49) / 50 gives 3 pages. As listed is above 0, this is
    // reached only with a page size set, so the divisor is not 0.
    if (listing && listed_first >= listed) {
        out << "<section id=\"all-failing\"><p id=\"listed\">No cards on page " << page << ": the " << listed
            << " listed are on <a href=\"" << html_escaped(options.next_page_link + "1") << "\">the first</a> of "
            << (listed + options.failing_per_page - 1) / options.failing_per_page << ".</p></section>\n";
    } else if (listing) {
        size_t end = std::min(failing.size(), listed_end);
        out << "<section id=\"all-failing\"><h2>" << (some_runs ? "Cards that failed here" : "All cards that still fail")
            << "</h2>";
        if (options.failing_per_page)
            out << "<p id=\"listed\">Cards " << listed_first + 1 << " to " << end << " of " << listed << ".</p>";
        // first_failing_end splits this page's cards between the two tables. Either part can be
        // empty, and then its heading is left out with it.
        if (first_failing_end > listed_first)
            out << "<h3>Still failing</h3>"
                << failing_table(failing, listed_first, first_failing_end, links, clock, "failing-cards-all",
                                 some_runs);
        if (end > first_failing_end)
            out << "<h3>Passed a later run</h3>"
                << failing_table(failing, first_failing_end, end, links, clock, "passed-later", some_runs);
        // With 120 cards at 50 a page, page 2 ends at 100 and offers "Cards 101 to 120 of 120";
        // the minimum keeps a short last page from promising more than there are.
        if (end < listed)
            out << "<p id=\"next-page\"><a href=\"" << html_escaped(options.next_page_link + std::to_string(page + 1))
                << "\">Cards " << end + 1 << " to " << std::min(listed, end + options.failing_per_page) << " of "
                << listed << " on the next page</a>.</p>";
        out << "</section>\n";
    }
    if (yields_mean_something) {
        std::vector<yield_row> parts = tally.by(slice::part);
        // The rows include the total, so more than 2 means at least two parts. A single part would
        // only repeat the total, but with a target set it is shown all the same, so that its mark
        // can be seen.
        if (parts.size() > 2 || options.target >= 0)
            out << "<section><h2>Yield per part</h2>"
                << yield_table(parts, "yield-per-part", "part", "all parts",
                               [](const yield_row &row) {
                                   // A part has no page to lead to, so its name is escaped here
                                   // instead of by page_links. Runs without a part get a label in
                                   // place of an empty cell.
                                   return html_escaped(row.name.empty() ? "(none given)" : row.name);
                               },
                               options.target)
                << "</section>\n";
        out << "<section id=\"trends\"><h2>Stations per day</h2>"
            << station_trends(tally.by_station_and_day(), tally.by(slice::day), links, options.target)
            << "</section>\n";
    }
    out << "<h2>Failing line pairs per station</h2>\n<div class=\"stations\">\n";
    std::vector<yield_row> stations = tally.by_station();
    for (const auto &row : stations) {
        // Leaves out the total, which has no station name; the line's own Pareto stands further
        // up.
        if (row.station.empty())
            continue;
        // The id must be made by anchor from the same name as in page_links::station, or the links
        // in the tables would miss this section.
        out << "<section class=\"station\" id=\"" << html_escaped(anchor("station", row.station)) << "\"><h3>"
            << html_escaped(row.station) << "</h3>";
        // Left out when the runs were chosen by a failed pair or for one card, like the yield
        // tables above.
        if (yields_mean_something)
            out << "<p>first-pass yield "
                << yield_with_counts(first_pass_yield(row), row.first_passed, row.first_attempts) << ", final yield "
                << yield_with_counts(final_yield(row), row.final_passed, row.cards) << "</p>";
        std::vector<pair_failure_count> pairs = tally.pairs(row.station);
        if (pairs.empty())
            out << "<p>No line pair failed.</p>";
        else
            out << pareto_chart(pairs, station_bars, links, "", row.station, false);
        out << "</section>\n";
    }
    out << "</div>\n";
    // On a card's page the sections were already written at the top; a second copy would repeat
    // their ids.
    if (!card_page) {
        out << "<h2>Cards</h2>\n";
        if (some_runs)
            out << "<p>Each card's runs in this selection; <code>tarnovelix-results history SERIAL</code> shows all "
                   "of them.</p>\n";
        // Tells the reader that the sections below are a part of the cards, and which part: this
        // page's, those that failed in the chosen runs, or those that still fail.
        if (!sections.all_kept())
            out << "<p>Of " << sections.cards << " cards, the sections of the "
                << (options.failing_per_page ? "listed ones on this page"
                                             : some_runs ? "ones that failed here" : "ones that still fail")
                << "; <code>tarnovelix-results history SERIAL</code> shows any card.</p>\n";
        for (const auto &card : shown)
            out << card.second;
    }
    out << "</div>\n</body></html>\n";
    return true;
}
