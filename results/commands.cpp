#include "results/commands.h"

#include <stdio.h>

#include "platform/file_writer.h"
#include "record/line_names.h"
#include "record/utc_time.h"
#include "results/export.h"
#include "results/figures.h"
#include "results/html_report.h"
#include "results/spool.h"
#include "results/store_url.h"
#include "results/text_table.h"

namespace {

std::string seconds_text(int64_t micros)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f s", double(micros) / 1e6);
    return text;
}

int summary(results_store &store, arguments &args, const std::string &)
{
    run_filter filter = filters(args, nullptr);
    auto outcomes = store.outcomes(filter);
    if (outcomes.runs.empty())
        return fputs(no_runs_message, stdout), 0;
    std::vector<std::vector<std::string>> rows{
        {"station", "day", "runs", "cards", "first-pass yield", "final yield", "retests"}};
    for (const auto &row : yield_by_station_and_day(outcomes))
        rows.push_back({row.station.empty() ? "all" : row.station, row.day.empty() ? "all" : row.day,
                        std::to_string(row.runs), std::to_string(row.cards), percent_text(first_pass_yield(row)),
                        percent_text(final_yield(row)), std::to_string(row.retests)});
    fputs(aligned_table(rows, {false, false, true, true, true, true, true}).c_str(), stdout);
    return 0;
}

int pareto(results_store &store, arguments &args, const std::string &)
{
    run_filter filter = filters(args, nullptr);
    long runs = store.count_runs(filter);
    if (runs == 0)
        return fputs(no_runs_message, stdout), 0;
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
        text += (text.empty() ? "" : ", ") + pair_digits(failure.pair) + " " + failure.direction + " " +
                failure.verdict;
    return text;
}

int history(results_store &store, arguments &args, const std::string &)
{
    run_filter filter;
    filter.serial = args.take("SERIAL");
    if (filter.serial.empty())
        throw usage_error("bad value '' for SERIAL: expected a card's serial");
    args.expect_done();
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

int report(results_store &store, arguments &args, const std::string &url)
{
    std::string path = args.take("FILE.html");
    if (path.empty() || path[0] == '-')
        throw usage_error("bad value '" + path + "' for FILE.html: expected the page's file name");
    report_inputs inputs;
    run_filter filter = filters(args, &inputs.selection);
    inputs.outcomes = store.outcomes(filter);
    if (inputs.outcomes.runs.empty())
        return fputs(no_runs_message, stdout), 0;
    inputs.pair_failures = store.pair_failures(filter);
    inputs.store = redacted_url(url);
    inputs.generated = iso8601_utc(wall_clock_us());
    std::string failure = write_whole_file(path, html_report(inputs));
    if (!failure.empty())
        throw std::runtime_error("cannot write '" + path + "' (" + failure + ")");
    return 0;
}

int sync(results_store &store, arguments &args, const std::string &url)
{
    args.expect_done();
    std::string destination = redacted_url(url);
    sync_outcome outcome = sync_spool(store, destination);
    if (outcome.sent + outcome.already_there == 0)
        printf("no spooled runs for %s\n", destination.c_str());
    else
        printf("sent %ld spooled runs to %s (%ld of them were there already)\n", outcome.sent + outcome.already_there,
               destination.c_str(), outcome.already_there);
    return 0;
}

// The help's column where the descriptions start.
const size_t description_column = 26;

} // namespace

const std::vector<results_command> results_commands = {
    {"summary", "[FILTER]...", "cards, first-pass and final yield, retests per station\nand day", false, summary},
    {"pareto", "[FILTER]...", "the line pairs by how often they failed, with verdicts", false, pareto},
    {"history", "SERIAL", "every attempt of one card, oldest first", false, history},
    {"export", "--csv|--json [FILTER]...", "every run, for a manufacturing system to collect", false, export_command},
    {"report", "FILE.html [FILTER]...", "one self-contained page with charts, one A4 page", false, report},
    {"sync", "", "send the runs spooled while the store was away", true, sync},
};

const results_command *find_command(const std::string &name)
{
    for (const auto &command : results_commands)
        if (name == command.name)
            return &command;
    return nullptr;
}

std::string command_names()
{
    std::string names;
    for (size_t i = 0; i < results_commands.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == results_commands.size() ? " or " : ", ") + results_commands[i].name;
    return names;
}

std::string commands_help()
{
    const std::string indent(description_column, ' ');
    std::string help;
    for (const auto &command : results_commands) {
        std::string line = "  " + std::string(command.name) + (*command.usage ? " " : "") + command.usage;
        help += line.size() + 2 > description_column ? line + "\n" + indent
                                                     : line + std::string(description_column - line.size(), ' ');
        for (const char *c = command.description; *c; ++c)
            help += *c == '\n' ? "\n" + indent : std::string(1, *c);
        help += "\n";
    }
    return help;
}
