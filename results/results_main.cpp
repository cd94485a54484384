// tarnovelix-results: what the stations' records say, for the line's test
// engineer: yield, the failing pairs, one card's history, exports, a page.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_writer.h"
#include "record/line_names.h"
#include "record/run_fields.h"
#include "record/run_json.h"
#include "record/utc_time.h"
#include "results/figures.h"
#include "results/html_report.h"
#include "results/spool.h"
#include "results/store.h"
#include "results/store_url.h"
#include "results/text_table.h"

namespace {

const char program[] = "tarnovelix-results";
const int exit_store_failed = 1;
const int exit_bad_usage = 2;

void show_help()
{
    printf("Usage: %s [--db URL] COMMAND [ARGUMENT]...\n"
           "Shows what the stations' records of tarnovelix-check say.\n"
           "\n"
           "Commands:\n"
           "  summary [FILTER]...     cards, first-pass and final yield, retests per station\n"
           "                          and day\n"
           "  pareto [FILTER]...      the line pairs by how often they failed, with verdicts\n"
           "  history SERIAL          every attempt of one card, oldest first\n"
           "  export --csv|--json [FILTER]...\n"
           "                          every run, for a manufacturing system to collect\n"
           "  report FILE.html [FILTER]...\n"
           "                          one self-contained page with charts, one A4 page\n"
           "  sync                    send the runs spooled while the store was away\n"
           "\n"
           "Filters:\n"
           "  --since DATE            runs started on or after DATE (YYYY-MM-DD, UTC)\n"
           "  --until DATE            runs started on or before DATE\n"
           "  --station NAME          runs of that station only\n"
           "\n"
           "  --db URL    sqlite:PATH or postgresql://...; default $TARNOVELIX_DB, else\n"
           "              %s\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Exit status: 0 done, 1 the store cannot be read or written, 2 bad usage.\n",
           program, "$XDG_DATA_HOME/tarnovelix/results.sqlite");
}

struct arguments : command_line {
    using command_line::command_line;
    std::string take(const char *what)
    {
        if (done())
            throw usage_error(std::string(what) + " missing; see --help");
        return command_line::take();
    }
};

// The value of "--name VALUE" or "--name=VALUE" at the current word, or false.
bool option(arguments &args, const char *name, std::string *value)
{
    const char *given;
    if (!args.take_value(name, &given))
        return false;
    *value = given;
    return true;
}

int64_t date_option(const std::string &name, const std::string &value)
{
    int64_t micros;
    if (!day_start(value, &micros))
        throw usage_error("bad value '" + value + "' for " + name + ": expected a date YYYY-MM-DD");
    return micros;
}

// The filters after a command, and the words that are not filters.
run_filter filters(arguments &args, std::string *selection, const std::function<bool(arguments &)> &own = nullptr)
{
    run_filter filter;
    std::string since, until, value;
    while (!args.done()) {
        if (option(args, "--since", &value)) {
            filter.since_us = date_option("--since", value);
            since = value;
        } else if (option(args, "--until", &value)) {
            filter.until_us = date_option("--until", value) + day_us;
            until = value;
        } else if (option(args, "--station", &value)) {
            if (value.empty())
                throw usage_error("bad value '' for --station: expected a station's name");
            filter.station = value;
        } else if (!own || !own(args)) {
            throw usage_error("unexpected argument '" + std::string(args.word()) + "'; see --help");
        }
    }
    if (filter.since_us && filter.until_us && filter.until_us <= filter.since_us)
        throw usage_error("--until " + until + " is before --since " + since);
    if (selection) {
        *selection = since.empty() && until.empty() ? "all runs" : "runs";
        if (!since.empty())
            *selection += " from " + since;
        if (!until.empty())
            *selection += " to " + until;
        if (!filter.station.empty())
            *selection += " of station " + filter.station;
    }
    return filter;
}

// A store file that is not there has no runs; it is not made by reading.
bool store_missing(const std::string &url)
{
    return url.rfind("sqlite:", 0) == 0 && access(url.c_str() + strlen("sqlite:"), F_OK) != 0 && errno == ENOENT;
}

const char no_runs[] = "no runs recorded\n";

std::string seconds_text(int64_t micros)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f s", double(micros) / 1e6);
    return text;
}

int summary(results_store &store, arguments &args)
{
    run_filter filter = filters(args, nullptr);
    auto outcomes = store.outcomes(filter);
    if (outcomes.runs.empty())
        return fputs(no_runs, stdout), 0;
    std::vector<std::vector<std::string>> rows{
        {"station", "day", "runs", "cards", "first-pass yield", "final yield", "retests"}};
    for (const auto &row : yield_by_station_and_day(outcomes))
        rows.push_back({row.station.empty() ? "all" : row.station, row.day.empty() ? "all" : row.day,
                        std::to_string(row.runs), std::to_string(row.cards), percent_text(first_pass_yield(row)),
                        percent_text(final_yield(row)), std::to_string(row.retests)});
    fputs(aligned_table(rows, {false, false, true, true, true, true, true}).c_str(), stdout);
    return 0;
}

int pareto(results_store &store, arguments &args)
{
    run_filter filter = filters(args, nullptr);
    long runs = store.count_runs(filter);
    if (runs == 0)
        return fputs(no_runs, stdout), 0;
    auto pairs = pareto_order(store.pair_failures(filter));
    if (pairs.empty()) {
        printf("no line pair failed in %ld runs\n", runs);
        return 0;
    }
    long total = 0, cumulative = 0;
    for (const auto &row : pairs)
        total += row.failed_runs;
    std::vector<std::vector<std::string>> rows{{"pair", "failed runs", "share", "cumulative", "verdicts"}};
    for (const auto &row : pairs) {
        cumulative += row.failed_runs;
        rows.push_back({pair_name(row.pair), std::to_string(row.failed_runs),
                        percent_text(100.0 * double(row.failed_runs) / double(total)),
                        percent_text(100.0 * double(cumulative) / double(total)), verdict_kinds(row)});
    }
    fputs(aligned_table(rows, {false, true, true, true, false}).c_str(), stdout);
    printf("%ld runs, %ld pair failures\n", runs, total);
    return 0;
}

std::string failures_text(const run_record &run)
{
    std::string text;
    for (const auto &failure : run.failures)
        text += (text.empty() ? "" : ", ") + pair_digits(failure.pair) + " " + failure.direction + " " + failure.verdict;
    return text;
}

int history(results_store &store, arguments &args)
{
    run_filter filter;
    filter.serial = args.take("SERIAL");
    if (filter.serial.empty())
        throw usage_error("bad value '' for SERIAL: expected a card's serial");
    if (!args.done())
        throw usage_error("unexpected argument '" + std::string(args.word()) + "'; see --help");
    auto runs = store.runs(filter);
    if (runs.empty()) {
        printf("no runs recorded of serial %s\n", filter.serial.c_str());
        return 0;
    }
    std::vector<std::vector<std::string>> rows{
        {"attempt", "started", "station", "operator", "result", "passes", "duration", "failing pairs"}};
    for (const auto &run : runs)
        rows.push_back({std::to_string(run.attempt), iso8601_utc(run.started_us), run.station, run.operator_name,
                        run.passed ? "PASS" : "FAIL", std::to_string(run.passes), seconds_text(run.duration_us),
                        failures_text(run)});
    fputs(aligned_table(rows, {true, false, false, false, false, true, true, false}).c_str(), stdout);
    return 0;
}

std::string csv_export(const std::vector<run_record> &runs)
{
    std::string csv;
    for (const auto &field : run_fields)
        if (field.csv_column)
            csv += field.csv_column + std::string(",");
    csv += "failures\r\n";
    for (const auto &run : runs) {
        for (const auto &field : run_fields)
            if (field.csv_column)
                csv += csv_field(field_text(field, run)) + ",";
        std::string failures;
        for (const auto &failure : run.failures)
            failures += (failures.empty() ? "" : ";") + std::to_string(failure.pair) + ":" + failure.direction + ":" +
                        failure.verdict + ":" + passes_text(failure.failing);
        csv += csv_field(failures) + "\r\n";
    }
    return csv;
}

int export_runs(results_store &store, arguments &args)
{
    std::string format;
    run_filter filter = filters(args, nullptr, [&](arguments &a) {
        std::string word = a.word();
        if (!a.take_switch("--csv") && !a.take_switch("--json"))
            return false;
        if (!format.empty() && format != word)
            throw usage_error("export takes one of --csv and --json");
        format = word;
        return true;
    });
    if (format.empty())
        throw usage_error("export needs --csv or --json; see --help");
    auto runs = store.runs(filter);
    if (runs.empty())
        fputs(no_runs, stderr);
    if (format == "--csv") {
        fputs(csv_export(runs).c_str(), stdout);
    } else {
        nlohmann::json all = nlohmann::json::array();
        for (const auto &run : runs)
            all.push_back(run_to_json(run));
        nlohmann::json document{{"format_version", 1}, {"runs", all}};
        printf("%s\n", document.dump(1).c_str());
    }
    return 0;
}

int report(results_store &store, arguments &args, const std::string &url)
{
    std::string path = args.take("FILE.html");
    if (path.empty() || path[0] == '-')
        throw usage_error("bad value '" + path + "' for FILE.html: expected the page's file name");
    report_inputs inputs;
    run_filter filter = filters(args, &inputs.selection);
    inputs.outcomes = store.outcomes(filter);
    if (inputs.outcomes.runs.empty())
        return fputs(no_runs, stdout), 0;
    inputs.pair_failures = store.pair_failures(filter);
    inputs.store = redacted_url(url);
    return 0;
}

int sync(results_store &store, arguments &args, const std::string &url)
{
    if (!args.done())
        throw usage_error("unexpected argument '" + std::string(args.word()) + "'; see --help");
    std::string destination = redacted_url(url);
    sync_outcome outcome = sync_spool(store, destination);
    if (outcome.sent + outcome.already_there == 0)
        printf("no spooled runs for %s\n", destination.c_str());
    else
        printf("sent %ld spooled runs to %s (%ld of them were there already)\n", outcome.sent + outcome.already_there,
               destination.c_str(), outcome.already_there);
    return 0;
}

int run(arguments &args)
{
    std::string given;
    while (!args.done() && strncmp(args.word(), "--", 2) == 0) {
        if (args.take_switch("--help"))
            return show_help(), 0;
        if (args.take_switch("--version"))
            return printf("%s %s\n", program, TARNOVELIX_VERSION), 0;
        if (!option(args, "--db", &given))
            throw unknown_option(args.word());
        if (given.empty())
            throw usage_error("bad value '' for --db: expected sqlite:PATH or postgresql://...");
    }
    std::string command = args.take("COMMAND");
    static const std::map<std::string, int> known{{"summary", 0}, {"pareto", 0}, {"history", 0},
                                                  {"export", 0},  {"report", 0}, {"sync", 0}};
    if (!known.count(command))
        throw usage_error("unknown command '" + command + "': expected summary, pareto, history, export, report or sync");
    std::string url;
    try {
        url = chosen_store_url(given);
    } catch (const std::invalid_argument &e) {
        throw usage_error(e.what());
    }
    std::unique_ptr<results_store> store;
    if (command != "sync" && store_missing(url)) {
        store = open_sqlite_store(":memory:");
    } else {
        if (url == default_store_url())
            data_directory(true);
        store = open_store(url);
    }
    if (command == "summary")
        return summary(*store, args);
    if (command == "pareto")
        return pareto(*store, args);
    if (command == "history")
        return history(*store, args);
    if (command == "export")
        return export_runs(*store, args);
    if (command == "report")
        return report(*store, args, url);
    return sync(*store, args, url);
}

} // namespace

int main(int argc, char **argv)
{
    arguments args(argc, argv);
    try {
        return run(args);
    } catch (const usage_error &e) {
        fprintf(stderr, "%s: %s\n", program, e.what());
        return exit_bad_usage;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", program, e.what());
        return exit_store_failed;
    }
}
