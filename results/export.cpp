#include "results/export.h"

#include <stdio.h>

#include "record/run_fields.h"
#include "record/run_json.h"
#include "results/escaping.h"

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

std::string json_export(const std::vector<run_record> &runs)
{
    nlohmann::json all = nlohmann::json::array();
    for (const auto &run : runs)
        all.push_back(run_to_json(run));
    nlohmann::json document{{"format_version", 1}, {"runs", all}};
    // Text that is not UTF-8 (another tool writing the store) is exported
    // with U+FFFD in its place, rather than failing the export.
    return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int export_command(results_store &store, arguments &args, const std::string &)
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
        fputs("no runs recorded\n", stderr);
    fputs((format == "--csv" ? csv_export(runs) : json_export(runs)).c_str(), stdout);
    return 0;
}
