/*
 * Writes the watched figures of the line as a metrics page, in the Prometheus text format or in
 * OpenMetrics. The format is picked from an Accept header's weights, and one writer then puts out
 * the whole text: opening a family sets the name that the samples after it carry, so samples must
 * follow their own family. Figures kept per station are first gathered into one map from both the
 * run tallies and the stations' own states, so a station known from either source appears.
 */
#include "results/metrics_text.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "platform/printable_text.h"
#include "record/line_names.h"

metrics_format format_accepted(const std::string &accept)
{
    // Each media range with its weight: "type/subtype;param=...;q=0.5".
    double openmetrics = -1, plain = -1;
    std::istringstream ranges(accept);
    for (std::string range; std::getline(ranges, range, ',');) {
        std::istringstream parts(range);
        std::string type, parameter;
        std::getline(parts, type, ';');
        type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
        std::transform(type.begin(), type.end(), type.begin(), ::tolower);
        // A range that gives no weight counts in full.
        double weight = 1;
        while (std::getline(parts, parameter, ';')) {
            parameter.erase(std::remove(parameter.begin(), parameter.end(), ' '), parameter.end());
            // Other parameters, such as a version, have no say in the choice.
            if (parameter.rfind("q=", 0) == 0)
                weight = strtod(parameter.c_str() + 2, nullptr);
        }
        if (type == "application/openmetrics-text")
            openmetrics = std::max(openmetrics, weight);
        else if (type == "text/plain")
            plain = std::max(plain, weight);
    }
    return plain > 0 && plain > openmetrics ? metrics_format::prometheus : metrics_format::openmetrics;
}

const char *content_type(metrics_format format)
{
    return format == metrics_format::openmetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                 : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

// A label's value as the page shows the text (valid UTF-8, controls as
// \xNN), its backslashes and quotes escaped as both formats have them.
std::string label_value(const std::string &text)
{
    std::string escaped;
    // Escaping comes after printable_text, so the backslash of an \xNN it wrote is doubled too,
    // and a reader of the metrics gets back the text as the page shows it.
    for (char c : printable_text(text)) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

typedef std::vector<std::pair<const char *, std::string>> labels;

std::string seconds(int64_t us)
{
    char text[40];
    // Whole seconds and remainder are printed as integers, so a timestamp keeps its microseconds:
    // 1500000 gives 1.500000. The time must not be negative, as the remainder would then bring a
    // second minus sign.
    snprintf(text, sizeof text, "%lld.%06lld", (long long)(us / 1000000), (long long)(us % 1000000));
    return text;
}

std::string ratio(long part, long whole)
{
    char text[40];
    // The whole must not be 0: callers either test it first or pass a constant. Fifteen digits are
    // few enough to hide binary rounding, so 49 of 50 reads 0.98.
    snprintf(text, sizeof text, "%.15g", double(part) / double(whole));
    return text;
}

class metrics_writer {
public:
    explicit metrics_writer(metrics_format format) : format_(format) {}

    // A family's lines: its TYPE, UNIT (of OpenMetrics) and HELP. name is
    // the family's; a counter's samples are name_total.
    void family(const std::string &name, const char *type, const char *unit, const char *help)
    {
        name_ = name;
        bool counter = std::string(type) == "counter";
        // The formats name a counter's family differently: OpenMetrics leaves _total off, while
        // the Prometheus text uses the name the samples bear. name_ stays bare in both, so a
        // counter's samples must pass _total as their suffix.
        std::string typed = counter && format_ == metrics_format::prometheus ? name + "_total" : name;
        out_ << "# TYPE " << typed << " " << type << "\n";
        if (*unit && format_ == metrics_format::openmetrics)
            out_ << "# UNIT " << typed << " " << unit << "\n";
        out_ << "# HELP " << typed << " " << help << "\n";
    }
    void sample(const std::string &suffix, const labels &given, const std::string &value)
    {
        out_ << name_ << suffix;
        if (!given.empty()) {
            out_ << "{";
            for (size_t k = 0; k < given.size(); ++k)
                out_ << (k ? "," : "") << given[k].first << "=\"" << label_value(given[k].second) << "\"";
            out_ << "}";
        }
        out_ << " " << value << "\n";
    }
    std::string text()
    {
        // OpenMetrics requires this closing line, with nothing after it. It goes into the same
        // stream as the samples, so text is to be called once, after the last of them.
        if (format_ == metrics_format::openmetrics)
            out_ << "# EOF\n";
        return out_.str();
    }

private:
    metrics_format format_;
    std::string name_;
    std::ostringstream out_;
};

} // namespace

std::string metrics_text(const line_watch &watched, int64_t now_us, double yield_target, metrics_format format)
{
    metrics_writer metrics(format);
    metrics.family("tarnovelix_runs", "counter", "", "Runs recorded, by station, result and part.");
    for (const auto &tally : watched.tallies)
        metrics.sample("_total", {{"station", tally.station}, {"result", tally.result}, {"part", tally.part}},
                       std::to_string(tally.runs));

    metrics.family("tarnovelix_first_pass_yield_ratio", "gauge", "ratio",
                   "Share of the station's cards that passed at their first check: over its last 50 cards, and "
                   "over the last 24 hours; none without cards.");
    for (const auto &passes : watched.first_passes) {
        // A window without cards gets no sample: there is nothing to divide by, and a 0 would read
        // as every card failing.
        if (passes.last_cards)
            metrics.sample("", {{"station", passes.station}, {"window", "last_50_cards"}},
                           ratio(passes.last_passed, passes.last_cards));
        if (passes.recent_cards)
            metrics.sample("", {{"station", passes.station}, {"window", "24h"}},
                           ratio(passes.recent_passed, passes.recent_cards));
    }
    metrics.family("tarnovelix_first_pass_cards", "gauge", "",
                   "Cards checked for the first time at the station, in the yield's windows.");
    // Written for 0 cards as well, so that a yield missing above can be seen to come from an empty
    // window.
    for (const auto &passes : watched.first_passes) {
        metrics.sample("", {{"station", passes.station}, {"window", "last_50_cards"}},
                       std::to_string(passes.last_cards));
        metrics.sample("", {{"station", passes.station}, {"window", "24h"}}, std::to_string(passes.recent_cards));
    }
    metrics.family("tarnovelix_first_pass_yield_target_ratio", "gauge", "ratio",
                   "The first-pass yield a station is expected to keep (serve --yield-target).");
    // Rounded to whole millionths, so 0.95 becomes 950000 of 1000000 and prints as 0.95.
    metrics.sample("", {}, ratio(long(yield_target * 1000000 + 0.5), 1000000));

    metrics.family("tarnovelix_pair_failures", "counter", "", "Runs in which the line pair failed, by verdict.");
    for (const auto &count : watched.pair_verdicts)
        metrics.sample("_total", {{"pair", pair_digits(count.pair)}, {"verdict", count.verdict}},
                       std::to_string(count.runs));
    metrics.family("tarnovelix_pair_failing_cards_in_a_row", "gauge", "",
                   "Cards in a row, the station's latest, on which the line pair failed (two or more; a fixture "
                   "wearing out fails one pair on every card).");
    for (const auto &streak : watched.streaks)
        metrics.sample("", {{"station", streak.station}, {"pair", pair_digits(streak.pair)}},
                       std::to_string(streak.cards));

    // By station: the runs' tallies and what the stations said.
    struct station_figures {
        int64_t last_started_us = 0, last_contact_us = 0;
        long timed = 0;
        std::vector<long> within = std::vector<long>(duration_buckets, 0);
        int64_t duration_sum_us = 0;
        // Points into watched.stations, which outlasts this map. Null for a station known from its
        // runs alone.
        const station_state *said = nullptr;
    };
    std::map<std::string, station_figures> stations;
    // A station can have several tallies, one for each result and part, so they are folded
    // together: the latest of the times, the sum of the counts.
    for (const auto &tally : watched.tallies) {
        station_figures &figures = stations[tally.station];
        figures.last_started_us = std::max(figures.last_started_us, tally.last_started_us);
        figures.last_contact_us = std::max(figures.last_contact_us, tally.last_recorded_us);
        figures.timed += tally.timed;
        figures.duration_sum_us += tally.duration_sum_us;
        for (size_t k = 0; k < duration_buckets; ++k)
            figures.within[k] += tally.within[k];
    }
    // A station that has spoken but has no runs yet enters the map here. Its last contact is the
    // later of its state and its last recorded run: heard at 100, with a run recorded at 130,
    // gives 130.
    for (const auto &state : watched.stations) {
        station_figures &figures = stations[state.station];
        figures.last_contact_us = std::max(figures.last_contact_us, state.heard_us);
        figures.said = &state;
    }

    metrics.family("tarnovelix_station_last_run_timestamp_seconds", "gauge", "seconds",
                   "When the station's latest run started.");
    // A station without runs still has a last start of 0 and is left out, as the sample would
    // otherwise date its latest run to 1970.
    for (const auto &[station, figures] : stations)
        if (figures.last_started_us)
            metrics.sample("", {{"station", station}}, seconds(figures.last_started_us));
    metrics.family("tarnovelix_station_last_contact_timestamp_seconds", "gauge", "seconds",
                   "When the store last heard from the station: its state or a run.");
    for (const auto &[station, figures] : stations)
        metrics.sample("", {{"station", station}}, seconds(figures.last_contact_us));
    metrics.family("tarnovelix_station_away", "gauge", "",
                   "1 when the store has not heard from the station for more than 30 seconds.");
    // Exactly away_after_us of silence is not yet away, and a contact later than now_us gives 0 as
    // well.
    for (const auto &[station, figures] : stations)
        metrics.sample("", {{"station", station}}, now_us - figures.last_contact_us > away_after_us ? "1" : "0");
    metrics.family("tarnovelix_station_signed_in", "gauge", "",
                   "1 when an operator was signed in at the station as it last said.");
    // This family and the others that rest on what a station said skip a station with no state, as
    // a 0 would be a claim it did not make.
    for (const auto &[station, figures] : stations)
        if (figures.said)
            metrics.sample("", {{"station", station}}, figures.said->operator_name.empty() ? "0" : "1");
    metrics.family("tarnovelix_station_lanes", "gauge", "", "The station's lanes by what they were doing as it last said.");
    // The list of doings ends with a null pointer. Each doing is written even when no lane is at
    // it, so its series drops to 0 rather than disappearing.
    for (const auto &[station, figures] : stations)
        if (figures.said)
            for (const char *const *doing = lane_doings; *doing; ++doing)
                metrics.sample("", {{"station", station}, {"doing", *doing}},
                               std::to_string(std::count_if(figures.said->lanes.begin(), figures.said->lanes.end(),
                                                            [&](const lane_state &lane) { return lane.doing == *doing; })));
    metrics.family("tarnovelix_station_spool_runs", "gauge", "",
                   "Runs waiting in the station's spool for the store, as it last said.");
    for (const auto &[station, figures] : stations)
        if (figures.said)
            metrics.sample("", {{"station", station}}, std::to_string(figures.said->spool_runs));
    metrics.family("tarnovelix_station_spool_oldest_age_seconds", "gauge", "seconds",
                   "How long the oldest run in the station's spool has waited since it started; 0 when none waits.");
    // An age needs both a start time and a waiting run; without either it is 0. The lower bound of
    // 0 covers a start later than now_us, as when two clocks differ, and keeps a negative time
    // from reaching seconds.
    for (const auto &[station, figures] : stations)
        if (figures.said)
            metrics.sample("", {{"station", station}},
                           seconds(figures.said->spool_oldest_us && figures.said->spool_runs
                                       ? std::max<int64_t>(0, now_us - figures.said->spool_oldest_us)
                                       : 0));
    // A gauge of 1 rather than OpenMetrics' info, which the Prometheus text
    // format does not have: the same family in both.
    metrics.family("tarnovelix_station_program_info", "gauge", "", "The program the station runs, as it last said.");
    // The version goes in a label because a sample's value can only be a number. A station that
    // changes its program therefore starts a new series.
    for (const auto &[station, figures] : stations)
        if (figures.said)
            metrics.sample("", {{"station", station}, {"version", figures.said->program_version}}, "1");

    metrics.family("tarnovelix_check_duration_seconds", "histogram", "seconds",
                   "How long the station's checks that gave a verdict took.");
    for (const auto &[station, figures] : stations) {
        // A histogram's buckets are cumulative and nothing is added up here, so within[k] must
        // already count every run at or under the k'th bound. A station without timed runs still
        // gets its full set of buckets, all 0.
        for (size_t k = 0; k < duration_buckets; ++k) {
            std::string bound = seconds(duration_buckets_us[k]);
            // Trailing zeros go, and one comes back if that leaves a bare point: 2.500000 becomes
            // 2.5, while 30.000000 becomes "30." and then 30.0. Labels are matched as text, so a
            // bound has to keep one spelling.
            bound.erase(bound.find_last_not_of('0') + 1);
            bound += bound.back() == '.' ? "0" : "";
            metrics.sample("_bucket", {{"station", station}, {"le", bound}}, std::to_string(figures.within[k]));
        }
        // The last bucket takes in runs longer than the highest bound and has to equal _count, so
        // both print the same figure.
        metrics.sample("_bucket", {{"station", station}, {"le", "+Inf"}}, std::to_string(figures.timed));
        metrics.sample("_sum", {{"station", station}}, seconds(figures.duration_sum_us));
        metrics.sample("_count", {{"station", station}}, std::to_string(figures.timed));
    }
    return metrics.text();
}
