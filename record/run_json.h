// A run as JSON, in two forms. The one that leaves the station is the same
// wherever it appears (the check's JSON report, the export, the page's data):
// its schema is installed as tarnovelix-results-export.schema.json. The
// spool keeps the stored form instead, each value under its column's name,
// so that the runs an older program spooled are still read after an upgrade.
#pragma once

#include <nlohmann/json.hpp>

#include "record/run_record.h"

// In the field table's order, the failures and the settle times last.
nlohmann::ordered_json run_to_json(const run_record &run);
// Throws nlohmann::json::exception when a field is missing or of the wrong
// type, std::invalid_argument when a text is not what that field holds.
run_record run_from_json(const nlohmann::json &json);

// The spool's form; reading it, a field added after the first schema may be
// missing, and takes its default.
nlohmann::json run_to_stored_json(const run_record &run);
run_record run_from_stored_json(const nlohmann::json &json);

// Whether two records are of the same run as its station made it: the same
// in the JSON that leaves the station (texts as it writes them, the failures
// and settle times in any order) but for the attempt, which each store numbers.
bool same_run(const run_record &a, const run_record &b);
