// Every run with its failures, for a manufacturing system to collect.
#pragma once

#include <string>
#include <vector>

#include "record/run_record.h"
#include "results/arguments.h"
#include "results/store.h"

// RFC 4180 with a header line and CRLF line ends; a column for each field
// of the run that the CSV takes, then the failures.
std::string csv_export(const std::vector<run_record> &runs);
// {"format_version": 1, "runs": [...]}, a line each key.
std::string json_export(const std::vector<run_record> &runs);

// export --csv|--json [FILTER]...
int export_command(results_store &store, arguments &args, const std::string &url);
