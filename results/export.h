// Every run with its failures, for a manufacturing system to collect; written
// a run at a time as the store gives them.
#pragma once

#include <functional>
#include <string>

#include "record/run_record.h"
#include "results/arguments.h"
#include "results/store.h"

// RFC 4180 with a header line and CRLF line ends; a column for each field
// of the run that the CSV takes, then the failures, then the settle times
// as the store keeps them ("0L1 0U1 5L400m ...").
std::string csv_header();
std::string csv_line(const run_record &run);

// Raised when the layout changes in a way readers must know.
const int export_format_version = 2;

// {"format_version": 2, "runs": [...]}, a line each key, each run as the
// check's JSON report gives it (run_json.h): the document's
// start, each run (first: the first of them), and its end.
std::string json_export_start();
std::string json_export_run(const run_record &run, bool first);
std::string json_export_end(bool any_runs);

// The runs export's words choose (its filters and --after; with csv, also
// --csv or --json, which it sets): after a run in the order the store took
// them, --since and --until by the time it took them.
run_filter export_filter(arguments &args, bool *csv);
// The runs of the filter as export gives them, a chunk of about that many
// bytes at a time to write; how many. What was read before the store failed
// is written before its store_error.
long write_export(results_store &store, const run_filter &filter, bool csv, size_t chunk,
                  const std::function<void(const std::string &)> &write);

// export --csv|--json [--after RUN_ID] [FILTER]...: the runs in the order
// the store took them, --since and --until by the time it took them.
int export_command(results_store &store, arguments &args, const std::string &url);
