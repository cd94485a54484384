#include "results/html_report.h"

#include <stdio.h>

#include <algorithm>

#include "record/line_names.h"
#include "results/arguments.h"
#include "results/figures.h"
#include "results/escaping.h"

namespace {

// The most days the yield chart shows, the latest ones.
const size_t chart_days = 31;
const size_t pareto_bars = 12;

std::string number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string svg_text(double x, double y, const std::string &text, const char *anchor = "middle",
                     const char *extra = "")
{
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
           html_escaped(text) + "</text>";
}

std::string svg_rect(double x, double y, double width, double height, const char *fill, const std::string &title)
{
    return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" fill=\"" + fill + "\"><title>" + html_escaped(title) + "</title></rect>";
}

std::string yield_chart(const run_outcomes &outcomes)
{
    std::vector<yield_row> days = yield_by_day(outcomes);
    if (days.size() > chart_days)
        days.erase(days.begin(), days.end() - long(chart_days));
    const double left = 40, top = 10, height = 150, width = 640;
    std::string svg = "<svg id=\"yield-per-day\" viewBox=\"0 0 700 200\" role=\"img\" "
                      "aria-label=\"first-pass and final yield per day\">";
    for (int percent = 0; percent <= 100; percent += 25) {
        double y = top + height * (1 - percent / 100.0);
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(left + width) + "\" y1=\"" + number(y) +
               "\" y2=\"" + number(y) + "\" class=\"grid\"/>";
        svg += svg_text(left - 4, y + 3, std::to_string(percent) + "%", "end");
    }
    double slot = width / double(std::max<size_t>(days.size(), 1));
    double bar = std::min(slot * 0.4, 24.0);
    for (size_t i = 0; i < days.size(); ++i) {
        const yield_row &day = days[i];
        double x = left + slot * double(i) + slot / 2;
        double first = std::max(first_pass_yield(day), 0.0), final = std::max(final_yield(day), 0.0);
        svg += svg_rect(x - bar, top + height * (1 - first / 100), bar, height * first / 100, "#4a78b5",
                        day.day + ": first-pass yield " + percent_text(first_pass_yield(day)));
        svg += svg_rect(x, top + height * (1 - final / 100), bar, height * final / 100, "#5aa05a",
                        day.day + ": final yield " + percent_text(final_yield(day)));
        if (days.size() <= 12 || i % ((days.size() + 7) / 8) == 0)
            svg += svg_text(x, top + height + 14, day.day.substr(5));
    }
    svg += svg_rect(left, 186, 10, 8, "#4a78b5", "first-pass yield") + svg_text(left + 14, 194, "first-pass yield", "start");
    svg += svg_rect(left + 130, 186, 10, 8, "#5aa05a", "final yield") + svg_text(left + 144, 194, "final yield", "start");
    return svg + "</svg>";
}

std::string pareto_chart(const std::vector<pair_failure_count> &pairs)
{
    const double left = 40, top = 10, height = 150, width = 610;
    std::string svg = "<svg id=\"pareto\" viewBox=\"0 0 700 190\" role=\"img\" "
                      "aria-label=\"line pairs by how often they failed\">";
    long total = 0, most = 1;
    for (const auto &row : pairs) {
        total += row.failed_runs;
        most = std::max(most, row.failed_runs);
    }
    size_t bars = std::min(pairs.size(), pareto_bars);
    double slot = width / double(pareto_bars);
    std::string cumulative_line;
    long cumulative = 0;
    svg += svg_text(left - 4, top + 3, std::to_string(most), "end") + svg_text(left - 4, top + height + 3, "0", "end");
    svg += svg_text(left + width + 4, top + 3, "100%", "start");
    for (size_t i = 0; i < bars; ++i) {
        const pair_failure_count &row = pairs[i];
        double x = left + slot * double(i) + slot * 0.15, h = height * double(row.failed_runs) / double(most);
        svg += svg_rect(x, top + height - h, slot * 0.7, h, "#c0504d",
                        pair_name(row.pair) + ": failed in " + std::to_string(row.failed_runs) + " runs (" +
                            verdict_kinds(row) + ")");
        svg += svg_text(x + slot * 0.35, top + height + 14, pair_digits(row.pair));
        cumulative += row.failed_runs;
        cumulative_line += number(x + slot * 0.35) + "," +
                           number(top + height * (1 - double(cumulative) / double(std::max(total, 1L)))) + " ";
    }
    if (bars > 0)
        svg += "<polyline points=\"" + cumulative_line + "\" class=\"cumulative\"/>";
    svg += svg_text(left, 186, "bars: runs in which the pair failed; line: cumulative share of all failures", "start");
    return svg + "</svg>";
}

// Lighter for few failures, darker red for the most; grey-green for none.
std::string pin_colour(long failures, long most)
{
    if (failures == 0)
        return "#e6efe6";
    double share = double(failures) / double(std::max(most, 1L));
    int green = int(200 - 170 * share), blue = int(180 - 150 * share);
    char colour[8];
    snprintf(colour, sizeof colour, "#%02x%02x%02x", 230 - int(40 * share), green, blue);
    return colour;
}

std::string connector_chart(const std::vector<long> &per_pair)
{
    long most = *std::max_element(per_pair.begin(), per_pair.end());
    std::string svg = "<svg id=\"connector\" viewBox=\"0 0 700 120\" role=\"img\" "
                      "aria-label=\"the connector's 32 line pairs coloured by failures\">";
    svg += "<rect x=\"20\" y=\"8\" width=\"660\" height=\"84\" rx=\"10\" class=\"shell\"/>";
    for (int pair = 0; pair < line_pairs; ++pair) {
        double x = 50 + 40 * (pair % 16), y = pair < 16 ? 32 : 68;
        std::string title = pair_name(pair) + ": failed in " + std::to_string(per_pair[size_t(pair)]) + " runs";
        svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"13\" fill=\"" +
               pin_colour(per_pair[size_t(pair)], most) + "\" class=\"pin\" data-pair=\"" + std::to_string(pair) +
               "\" data-failures=\"" + std::to_string(per_pair[size_t(pair)]) + "\"><title>" +
               html_escaped(title) + "</title></circle>";
        bool dark = per_pair[size_t(pair)] * 2 > most;
        svg += svg_text(x, y + 4, pair_digits(pair), "middle", dark ? " class=\"on-dark\"" : "");
    }
    svg += svg_text(20, 112, "pin k: pair k (Lk-U(31-k)); the darker, the more runs it failed in; most: " +
                                 std::to_string(most), "start");
    return svg + "</svg>";
}

std::string summary_table(const run_outcomes &outcomes)
{
    std::string html = "<table id=\"summary\"><thead><tr><th>station</th><th>runs</th><th>cards</th>"
                       "<th>first-pass yield</th><th>final yield</th><th>retests</th></tr></thead><tbody>";
    for (const auto &row : yield_by_station(outcomes)) {
        bool total = row.station.empty();
        html += std::string(total ? "<tr class=\"total\">" : "<tr>") + "<td>" +
                (total ? "all stations" : html_escaped(row.station)) + "</td><td>" + std::to_string(row.runs) +
                "</td><td>" + std::to_string(row.cards) + "</td><td>" + html_escaped(percent_text(first_pass_yield(row))) +
                "</td><td>" + html_escaped(percent_text(final_yield(row))) + "</td><td>" +
                std::to_string(row.retests) + "</td></tr>";
    }
    return html + "</tbody></table>";
}

const char style[] = R"(
@page { size: A4 portrait; margin: 12mm; }
* { box-sizing: border-box; }
body { font: 10pt/1.3 "DejaVu Sans", Arial, sans-serif; color: #222; margin: 0 auto; max-width: 186mm; }
h1 { font-size: 15pt; margin: 0 0 1mm; }
h2 { font-size: 11pt; margin: 4mm 0 1mm; }
p.meta { margin: 0; color: #555; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.6mm 2mm; border-bottom: 1px solid #ccc; text-align: right; }
th:first-child, td:first-child { text-align: left; }
tr.total td { font-weight: bold; border-top: 1.5px solid #222; }
svg { display: block; width: 100%; height: auto; max-height: 62mm; }
svg text { font-size: 11px; fill: #222; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .cumulative { fill: none; stroke: #222; stroke-width: 1.5; }
svg .shell { fill: #f4f4f4; stroke: #888; }
svg .pin { stroke: #555; stroke-width: 1; }
svg text.on-dark { fill: #fff; }
section { break-inside: avoid; }
)";

} // namespace

bool write_page(results_store &store, const run_filter &filter, const page_options &options, std::ostream &out)
{
    run_outcomes outcomes = store.outcomes(filter);
    std::vector<pair_failure_count> pairs = pareto_order(store.pair_failures(filter));
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
           "<title>tarnovelix-qc station records</title><style>"
        << style << "</style></head><body>\n<h1>Station records</h1>\n<p class=\"meta\">"
        << html_escaped(selection_text(filter)) << " in " << html_escaped(options.store) << "; made "
        << html_escaped(options.generated) << "</p>\n";
    if (outcomes.runs.empty()) {
        out << "<p id=\"no-runs\">No runs recorded in this selection.</p>\n</body></html>\n";
        return false;
    }
    out << "<section><h2>Yield</h2>" << summary_table(outcomes) << "</section>\n";
    out << "<section><h2>Yield per day</h2>" << yield_chart(outcomes) << "</section>\n";
    out << "<section><h2>Failing line pairs</h2>" << pareto_chart(pairs) << "</section>\n";
    out << "<section><h2>The connector</h2>" << connector_chart(failures_per_pair(pairs)) << "</section>\n";
    out << "</body></html>\n";
    return true;
}
