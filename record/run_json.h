// A run as JSON: the export for a manufacturing system, and the spool's form.
#pragma once

#include <nlohmann/json.hpp>

#include "record/run_record.h"

nlohmann::json run_to_json(const run_record &run);
// Throws nlohmann::json::exception when a field is missing or of the wrong
// type, std::invalid_argument when a result is none of ours.
run_record run_from_json(const nlohmann::json &json);
