// The check's record of a finished run. Whatever happens to the store, the
// check's verdict and exit status stay as they are.
#pragma once

#include <string>

#include "record/run_record.h"
#include "results/store_url.h"

// Records the run in the store chosen (checked before the card was touched);
// when there is none or it cannot take the run, spools it and says so in
// one line on standard error, program first. Sends the spooled runs of that
// store once it takes a record again. Never throws.
void record_finished_run(const run_record &run, const store_choice &chosen, const char *program);
