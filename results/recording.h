// The check's record of a finished run. Whatever happens to the store, the
// check's verdict and exit status stay as they are.
#pragma once

#include <string>

#include "record/run_record.h"

// Records the run in the store that store_url names (already checked with
// chosen_store_url); when the store cannot take it, spools it and says so in
// one line on standard error, program first. Sends the spooled runs of that
// store once it takes a record again. Never throws.
void record_finished_run(const run_record &run, const std::string &store_url, const char *program);
