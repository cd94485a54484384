// The check's hand-over of its run to the station's records, in two steps
// around the verdict: first the run kept on the station's disk, then sent to
// its store within a bounded time. Whatever happens to the store, the
// check's verdict and exit status stay as they are; nothing here throws.
#pragma once

#include <stdio.h>

#include <chrono>
#include <string>

#include "record/run_record.h"
#include "results/store_url.h"

// What a check spends on its store after the verdict, sending its run and
// the runs spooled before it: past it they wait for the next run, or sync.
// Half a second short of the 5 s a station may wait, for the unspooling and
// the end of the program.
const std::chrono::milliseconds delivery_time(4500);

struct kept_run {
    std::string destination;  // the store's, as the spool names it
    bool spooled = false;     // in the spool, to be sent
    bool recorded = false;    // in the store already
    bool on_disk = false;     // in the spool or in the store: kept
};

// Before the verdict is shown: the run on the station's disk, in its SQLite
// store where that is the store chosen (checked before the card was touched)
// and takes it at once, else in the spool. Where the spool cannot be written
// either, the run goes straight to the store chosen, within delivery_time; one
// line on standard error (or warnings), program first, when none takes it:
// the run is not kept.
kept_run keep_run(const run_record &run, const store_choice &chosen, const char *program, FILE *warnings = stderr);

// After the verdict: the kept run sent to its store unless it is there, then
// the others spooled for it, within delivery_time; each leaves the spool once the store holds
// it. One line on standard error for what stays spooled. Gives the runs the
// store then holds on the run's fixture (its insertions), this one too; 0
// when the run names none or the store does not hold it.
long deliver_run(const kept_run &kept, const run_record &run, const store_choice &chosen, const char *program,
                 FILE *warnings = stderr);
