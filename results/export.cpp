#include "results/export.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "record/run_fields.h"
#include "record/run_json.h"
#include "results/escaping.h"

std::string csv_header()
{
    std::string csv;
    for (const auto &field : run_fields)
        if (field.csv_column)
            csv += field.csv_column + std::string(",");
    return csv + "failures,settle_times\r\n";
}

void append_csv_line(std::string &out, const run_record &run)
{
    for (const auto &field : run_fields)
        if (field.csv_column) {
            append_csv_field(out, field_text(field, run));
            out += ',';
        }
    std::string failures;
    for (const auto &failure : run.failures) {
        if (!failures.empty())
            failures += ';';
        failures += std::to_string(failure.pair);
        failures += ':';
        failures += failure.direction;
        failures += ':';
        failures += failure.verdict;
        failures += ':';
        failures += passes_text(failure.failing);
    }
    append_csv_field(out, failures);
    out += ',';
    append_csv_field(out, settle_times_text(run.settle_times));
    out += "\r\n";
}

std::string csv_line(const run_record &run)
{
    std::string line;
    append_csv_line(line, run);
    return line;
}

std::string json_export_start()
{
    return "{\n \"format_version\": " + std::to_string(export_format_version) + ",\n \"runs\": [";
}

std::string json_export_run(const run_record &run, bool first)
{
    // As one document dumped with an indent of one: the run two deep. Its
    // strings are escaped, so every line break is the layout's. Text that
    // is not UTF-8 (another tool writing the store) is exported with U+FFFD
    // in its place, rather than failing the export.
    std::string dumped = run_to_json(run).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text = first ? "\n  " : ",\n  ";
    text.reserve(text.size() + dumped.size() + dumped.size() / 4);
    for (size_t at = 0, line_end; at < dumped.size(); at = line_end + 1) {
        line_end = std::min(dumped.find('\n', at), dumped.size());
        text.append(dumped, at, line_end - at);
        if (line_end < dumped.size())
            text += "\n  ";
    }
    return text;
}

std::string json_export_end(bool any_runs) { return any_runs ? "\n ]\n}\n" : "]\n}\n"; }

run_filter export_filter(arguments &args, bool *csv)
{
    std::string format, after;
    run_filter filter = filters(args, [&](arguments &a) {
        if (option(a, "--after", &after)) {
            if (after.empty())
                throw usage_error("bad value '' for --after: expected a run id");
            return true;
        }
        if (!csv)
            return false;
        std::string word = a.word();
        if (!a.take_switch("--csv") && !a.take_switch("--json"))
            return false;
        if (!format.empty() && format != word)
            throw usage_error("export takes one of --csv and --json");
        format = word;
        return true;
    });
    if (csv && format.empty())
        throw usage_error("export needs --csv or --json; see --help");
    if (csv)
        *csv = format == "--csv";
    // The runs as the store took them: a collector that keeps the last run
    // id it saw, or the time it asked, and asks for the runs after it sees
    // each run once, also those sent late from a spool that started earlier.
    filter.after_run_id = after;
    filter.recorded_since_us = filter.since_us;
    filter.recorded_until_us = filter.until_us;
    filter.since_us = filter.until_us = 0;
    return filter;
}

long write_export(results_store &store, const run_filter &filter, bool csv, size_t chunk,
                  const std::function<void(const std::string &)> &write)
{
    long runs = 0;
    // The head once the store has answered: a run id it does not hold is
    // refused with nothing written.
    const std::string head = csv ? csv_header() : json_export_start();
    std::string out;
    out.reserve(chunk + chunk / 8);
    auto write_out = [&] {
        if (!out.empty())
            write(out);
        out.clear();
    };
    try {
        store.each_run(
            filter,
            [&](const run_record &run) {
                if (runs == 0)
                    out += head;
                if (csv)
                    append_csv_line(out, run);
                else
                    out += json_export_run(run, runs == 0);
                ++runs;
                if (out.size() >= chunk)
                    write_out();
            },
            run_order::recorded);
    } catch (const store_error &) {
        // The runs read before the store failed are given, as a collector
        // that takes up again after the last one it saw expects.
        write_out();
        throw;
    }
    if (runs == 0)
        out += head;
    if (!csv)
        out += json_export_end(runs > 0);
    write_out();
    return runs;
}

int export_command(results_store &store, arguments &args, const std::string &)
{
    bool csv = false;
    run_filter filter = export_filter(args, &csv);
    // Written a megabyte at a time.
    long runs = write_export(store, filter, csv, size_t(1) << 20, [](const std::string &out) {
        if (fwrite(out.data(), 1, out.size(), stdout) != out.size())
            throw std::runtime_error(std::string("cannot write the export (") + strerror(errno) + ")");
    });
    if (runs == 0)
        fputs("no runs recorded\n", stderr);
    if (fflush(stdout) != 0 || ferror(stdout))
        throw std::runtime_error(std::string("cannot write the export (") + strerror(errno) + ")");
    return 0;
}
