/*
 * Builds the page's HTML on settle times for the last days of a selection. It finds the latest
 * run, narrows the filter to a window ending on that run's day, and reads the runs once, filling
 * one tally for the whole window and one per station and day. The whole window's rows feed the
 * chart and choose the rows that stand out; these then decide what the table and the day-by-day
 * trend show, so they are settled before either is built.
 */
#include "results/margins_section.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "record/line_names.h"
#include "record/run_record.h"
#include "record/settle_time.h"
#include "results/escaping.h"
#include "results/html_report.h"
#include "results/margins.h"
#include "results/svg_drawing.h"

namespace {

// Given a serial already cut for display. What it returns goes into the cell as it is, so it has
// to be finished HTML.
typedef std::function<std::string(const std::string &)> card_links;

// "L5 to U26"
std::string way_of(const margin_row &row)
{
    return direction_name(row.pair, row.direction == "lower_to_upper" ? direction::lower_to_upper
                                                                      : direction::upper_to_lower);
}

std::string micros_shown(double micros) { return micros_text(micros) + " µs"; }

// Beyond the check's marginal limit, past half of it, or well within it:
// the class of a table's cell, and the fill of a bar.
struct band {
    const char *name, *fill;
};
// Both tests are strict: a time at exactly the limit is near, and one at exactly half of it is
// within. Doubling the time, rather than halving the limit, keeps an odd limit from being rounded
// whatever its type.
band band_of(double micros)
{
    if (micros > marginal_beyond_micros)
        return {"beyond", "#c0504d"};
    if (micros * 2 > marginal_beyond_micros)
        return {"near", "#d9843b"};
    return {"within", "#4a78b5"};
}

// Each pair and direction's 95th percentile as a bar, its median and worst
// across it, on a scale of the budget with the marginal limit drawn.
std::string margins_chart(const std::vector<margin_row> &rows)
{
    const double left = 46, top = 16, height = 150, width = 640, slot = width / line_pairs;
    // Times over the budget are held at the top edge, so an outlier stays inside the drawing while
    // the bar's title still gives its real figure. As y grows downwards, 0 lies at 166, half the
    // budget at 91 and the whole budget at 16.
    auto y_of = [&](double micros) {
        return top + height * (1 - std::min(micros, double(settle_budget_micros)) / double(settle_budget_micros));
    };
    std::string svg = "<svg id=\"margins-chart\" viewBox=\"0 0 700 226\" role=\"img\" aria-label=\"settle times "
                      "per line pair and direction against the check's marginal limit and budget\">";
    // The marginal limit gets its own line style by being equal to one of these quarter steps, so
    // a change to either constant has to keep the limit on a step for it to be drawn.
    for (long micros = 0; micros <= settle_budget_micros; micros += settle_budget_micros / 4) {
        double y = y_of(double(micros));
        svg += svg_line(left, y, left + width, y, micros == marginal_beyond_micros ? "limit" : "grid");
        svg += svg_text(left - 4, y + 3, std::to_string(micros), "end", " class=\"axis\"");
    }
    svg += svg_text(left - 4, 8, "µs", "end", " class=\"axis\"");
    std::vector<bool> marginal(line_pairs, false);
    for (const auto &row : rows) {
        // Each slot holds two bars, one in each half. A bar starts 1 unit into its half and ends 1
        // before the half's end, so neighbours stay 2 units apart.
        const double bar = slot / 2 - 2;
        double x = left + slot * row.pair + (row.direction == "lower_to_upper" ? 1 : slot / 2 + 1);
        std::string title = pair_name(row.pair) + ", " + way_of(row) + ": median " + micros_shown(row.median) +
                            ", 95th percentile " + micros_shown(double(row.p95)) + ", worst " +
                            micros_shown(double(row.worst)) + " of " + std::to_string(row.runs) + " runs" +
                            (row.marginal_runs ? "; named marginal in " + std::to_string(row.marginal_runs) : "");
        svg += "<g class=\"margin\" data-pair=\"" + std::to_string(row.pair) + "\" data-direction=\"" + row.direction +
               "\" data-p95=\"" + std::to_string(row.p95) + "\">";
        const double p95_y = y_of(double(row.p95));
        // The bar runs from the 95th percentile down to the baseline at top + height, so its
        // height is the difference of the two.
        svg += svg_rect(x, p95_y, bar, top + height - p95_y, band_of(double(row.p95)).fill, title);
        svg += svg_line(x, y_of(row.median), x + bar, y_of(row.median), "median");
        svg += svg_line(x, y_of(double(row.worst)), x + bar, y_of(double(row.worst)), "worst");
        svg += "</g>";
        // A marginal run in either direction marks the pair, so the flag is gathered over both of
        // its rows and the numbers are drawn after this loop.
        marginal[size_t(row.pair)] = marginal[size_t(row.pair)] || row.marginal_runs > 0;
    }
    for (int pair = 0; pair < line_pairs; ++pair)
        svg += svg_text(left + slot * pair + slot / 2, top + height + 13, pair_digits(pair), "middle",
                        marginal[size_t(pair)] ? " class=\"marginal-pair\"" : "");
    svg += svg_text(left, top + height + 32,
                    "bars: each pair's 95th percentile, L to U left, U to L right; across: its median (black) and "
                    "worst (grey)",
                    "start");
    svg += svg_text(left, top + height + 48,
                    "red: the check's marginal limit, " + std::to_string(long(marginal_beyond_micros)) +
                        " µs; top: its settle budget, " + std::to_string(long(settle_budget_micros)) +
                        " µs; red pair numbers: named marginal in some run",
                    "start");
    return svg + "</svg>";
}

// Named marginal in some run, or past half the limit in more than one run
// of twenty.
bool stands_out(const margin_row &row) { return row.marginal_runs > 0 || row.p95 * 2 > marginal_beyond_micros; }

// Those that stand out, named marginal first, then by the 95th percentile,
// then by the worst time, by pair within a tie; where none does, the
// highest few all the same, for their days to be followed.
std::vector<margin_row> standouts_of(std::vector<margin_row> rows)
{
    // Comparing with > puts the largest first. Rows equal in all three keep the order they came
    // in, by pair and then direction, which is why the sort must be a stable one.
    std::stable_sort(rows.begin(), rows.end(), [](const margin_row &a, const margin_row &b) {
        return std::make_tuple(a.marginal_runs > 0, a.p95, a.worst) >
               std::make_tuple(b.marginal_runs > 0, b.p95, b.worst);
    });
    // The sort has put the rows that stand out ahead of the rest, so cutting the list to a length
    // keeps the right ones. With 9 standing out 6 are kept; with none, 2 are, or fewer if there
    // are fewer rows.
    size_t standing_out = size_t(std::count_if(rows.begin(), rows.end(), stands_out));
    rows.resize(std::min(rows.size(), standing_out ? std::min(standing_out, standout_rows) : highest_shown));
    return rows;
}

std::string cards_cell(const margin_row &row, const card_links &card_link)
{
    std::string cell;
    size_t named = 0;
    for (const auto &serial : row.cards) {
        if (named == cards_named)
            break;
        // The separating space is left out before the first serial. When the loop ends, named is
        // the number shown: of 15 cards 12 are linked, and the text closes with "and 3 more".
        cell += (named++ ? " " : "") + card_link(cut_text(serial, text_shown));
    }
    if (row.cards.size() > named)
        cell += " and " + std::to_string(row.cards.size() - named) + " more";
    return cell;
}

std::string standouts_table(const std::vector<margin_row> &standouts, const card_links &card_link)
{
    std::string html = "<table id=\"margins-table\"><thead><tr><th>pair</th><th>direction</th><th>runs</th>"
                       "<th>median µs</th><th>95th percentile µs</th><th>worst µs</th>"
                       "<th>runs naming it marginal</th><th>cards named marginal</th></tr></thead><tbody>";
    // Each of the three times is banded by itself, so a median well within the limit can stand
    // beside a worst time beyond it.
    for (const auto &row : standouts)
        html += "<tr data-pair=\"" + std::to_string(row.pair) + "\" data-direction=\"" + row.direction + "\"><td>" +
                html_escaped(pair_name(row.pair)) + "</td><td>" + html_escaped(way_of(row)) + "</td><td>" +
                std::to_string(row.runs) + "</td><td class=\"" + band_of(row.median).name + "\">" +
                micros_text(row.median) + "</td><td class=\"" + band_of(double(row.p95)).name + "\">" +
                std::to_string(row.p95) + "</td><td class=\"" + band_of(double(row.worst)).name + "\">" +
                std::to_string(row.worst) + "</td><td>" + std::to_string(row.marginal_runs) + "</td><td>" +
                cards_cell(row, card_link) + "</td></tr>";
    return html + "</tbody></table>";
}

// Of each station, the figures of each day on which it measured some run.
typedef std::map<std::string, std::map<long, std::vector<margin_row>>> station_days;

// The result points into rows, so it holds just as long as that vector is neither changed nor
// destroyed. Null means that the pair and direction were not measured there.
const margin_row *row_of(const std::vector<margin_row> &rows, const margin_row &like)
{
    auto found = std::find_if(rows.begin(), rows.end(), [&](const margin_row &row) {
        return row.pair == like.pair && row.direction == like.direction;
    });
    return found == rows.end() ? nullptr : &*found;
}

std::string trend_table(const std::vector<margin_row> &standouts, const station_days &daily,
                        const std::vector<long> &days)
{
    std::string html = "<table id=\"margins-trend\" class=\"trend\"><thead><tr><th>station</th>";
    for (long day : days)
        html += "<th>" + day_text(day) + "</th>";
    html += "</tr></thead><tbody>";
    for (const auto &standout : standouts) {
        // One column more than the days, for the station's name.
        html += "<tr class=\"pair\"><th colspan=\"" + std::to_string(days.size() + 1) + "\">" +
                html_escaped(pair_name(standout.pair) + ", " + way_of(standout)) + "</th></tr>";
        for (const auto &[station, by_day] : daily) {
            std::string cells;
            bool any = false;
            for (long day : days) {
                auto kept = by_day.find(day);
                // A day the station has no figures for and a day on which it did not measure this
                // pair both end as null. Either gives an empty cell, which keeps the later cells
                // under their own day.
                const margin_row *row = kept == by_day.end() ? nullptr : row_of(kept->second, standout);
                any = any || row;
                cells += row ? "<td class=\"" + std::string(band_of(row->median).name) + "\" title=\"" +
                                   std::to_string(row->runs) + (row->runs == 1 ? " run" : " runs") + "\">" +
                                   micros_text(row->median) + "</td>"
                             : std::string("<td></td>");
            }
            // A station that did not measure this pair and direction on any of the days gets no
            // row, rather than a row of blanks.
            if (any)
                html += "<tr data-pair=\"" + std::to_string(standout.pair) + "\" data-direction=\"" +
                        standout.direction + "\"><td>" +
                        html_escaped(station.empty() ? "(none given)" : cut_text(station, text_shown)) + "</td>" +
                        cells + "</tr>";
        }
    }
    return html + "</tbody></table>";
}

} // namespace

std::string margins_section(results_store &store, const run_filter &filter, day_clock &clock,
                            const card_links &card_link)
{
    int64_t latest = store.latest_start(filter);
    // A latest start of 0 is taken to mean that no run was chosen.
    if (latest == 0)
        return "";
    // Both ends count, hence the 1 taken off: with 7 days and a last day of 100, the first is 94.
    const long last_day = clock.day(latest), first_day = last_day - (margin_days - 1);
    run_filter window = filter;
    // The later start wins, so a filter that begins within these days is not widened by the
    // window. Its other conditions carry over unchanged.
    window.since_us = std::max(filter.since_us, clock.day_start(first_day));
    margin_tally whole;
    std::map<std::string, std::map<long, margin_tally>> tallies;
    store.each_run(window, [&](const run_record &run) {
        // Runs without a verdict enter neither tally, nor the count of unmeasured runs.
        if (!has_verdict(run))
            return;
        // A run without settle times still goes into the whole, to be counted as unmeasured. It
        // makes no entry for its station and day, so a day on which nothing was measured gets no
        // column in the trend.
        whole.add(run);
        if (!run.settle_times.empty())
            tallies[run.station][clock.day(run.started_us)].add(run);
    });
    std::string html = "<section id=\"margins\"><h2>Settle times</h2><p class=\"meta\" id=\"margins-runs\">";
    // The first day named moves up with the filter's own start when that falls later than the
    // window's first day.
    const std::string span = "started from " + day_text(std::max(first_day, clock.day(window.since_us))) + " to " +
                             day_text(last_day) + " (the selection's last " + std::to_string(margin_days) +
                             " days, to its latest run)";
    // Past this point some run has settle times, so there is at least one row for the chart and
    // the tables.
    if (whole.runs_measured() == 0)
        return html + "No run with a verdict " + html_escaped(span) + " has settle times.</p></section>\n";
    html += "Of the " + std::to_string(whole.runs_measured()) + " runs with a verdict and settle times " +
            html_escaped(span) + ": each run's time for a pair and direction is its worst over its passes.";
    if (whole.runs_unmeasured() > 0)
        html += " " + std::to_string(whole.runs_unmeasured()) +
                " runs of those days without settle times (recorded before the check measured them) are left out.";
    html += "</p>";
    std::vector<margin_row> rows = whole.rows();
    // The rows are passed by value, so sorting and cutting them here leaves the chart's rows whole
    // and in pair order.
    std::vector<margin_row> standouts = standouts_of(rows);
    html += margins_chart(rows);
    const std::string half_limit = micros_shown(double(marginal_beyond_micros) / 2);
    // Counted over all the rows, since standouts may have been cut to its limit, and holds rows
    // that do not stand out when none does.
    const long standing_out = long(std::count_if(rows.begin(), rows.end(), stands_out));
    if (standing_out > 0)
        html += "<h3>The pairs that stand out</h3><p id=\"standing-out\">Named marginal in some run, or past half the "
                "marginal limit (" + half_limit + ") at the 95th percentile: " + std::to_string(standing_out) +
                (standing_out == 1 ? " pair and direction" : " pairs and directions") + ", " +
                (size_t(standing_out) > standouts.size() ? "the first " + std::to_string(standouts.size()) + " here, "
                                                          : std::string()) +
                "those named marginal first, then by 95th percentile.</p>";
    else
        html += "<h3>The pairs that stand out</h3><p id=\"standing-out\">None: no pair named marginal, none past half "
                "the marginal limit (" + half_limit + ") at the 95th percentile. The " +
                std::to_string(standouts.size()) + " of the highest 95th percentile:</p>";
    html += standouts_table(standouts, card_link);

    station_days daily;
    std::vector<long> days;
    for (const auto &[station, by_day] : tallies)
        for (const auto &[day, tally] : by_day) {
            // The figures are worked out once per station and day here, as the trend looks them up
            // again for each standout.
            daily[station][day] = tally.rows();
            days.push_back(day);
        }
    // A day comes in once for each station that measured on it. unique drops equal neighbours
    // only, so the sort has to come first: 7, 5, 7 becomes 5, 7, one column each.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    html += "<h3>Per station and day</h3><p>The median settle time in µs of the runs with settle times at each "
            "station on each day (" +
            html_escaped(clock.zone_text()) +
            "), for the pairs above; the cell's tooltip gives its runs; days without such runs left out.</p>" +
            trend_table(standouts, daily, days);
    return html + "</section>\n";
}
