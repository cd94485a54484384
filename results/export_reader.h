// An export file (export --json) read back a run at a time, for import:
// outside input, so each run is checked against the export's schema before
// it is taken, and memory stays that of one run however long the file.
#pragma once

#include <functional>
#include <istream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "record/run_record.h"

// What is wrong with the file or one of its runs, in one line: "not an
// export: ...", or "run 7 (RUN_ID): serial: expected ...", the run counted
// from 1 in the file. The runs before it were handed over already.
struct export_problem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "" when the run's JSON is one the export's schema takes and the store can
// keep, else what is wrong: "KEY: what is expected", with the path of a key
// within the run ("card.vendor_id", "failures[2].pair").
std::string run_json_problem(const nlohmann::json &run);

// Reads {"format_version": 2, "runs": [...]} in one pass, handing each
// checked run to take in the file's order. The format
// comes before the runs, as export writes it. Throws export_problem at the
// first fault (not JSON, cut short, another format, a run that fails its
// check): the runs after it are not read.
void read_export(std::istream &in, const std::function<void(run_record &&)> &take);

// read_export of the file at path, or of standard input for "-"; a file that
// cannot be opened or read is an export_problem too, that says so.
void read_export_file(const std::string &path, const std::function<void(run_record &&)> &take);
