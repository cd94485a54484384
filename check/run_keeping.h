// The check's run from the moment it reaches the card until its record is
// kept on the station. A run that ends on the way is recorded without a
// verdict, as soon as the check knows: aborted by a signal (taken between two
// steps on the card), or an error that ends the program (a refused port, the
// card in use, a report that cannot be written).
#pragma once

#include "record/run_record.h"
#include "results/store_url.h"

// From here on the run is watched: the ending signals wait for the next
// step, and a failure that ends the program is recorded. store is null when
// the run is not to be recorded.
void run_reached_card(const run_identity &identity, const store_choice *store);

// Between two steps: a signal that waits ends the run now, recorded as
// aborted after passes_done passes, then the signal's own way.
void end_run_if_signalled(long passes_done);

// The run with its verdict, kept on the disk before the verdict is shown;
// the signals then end the program again as they always do. False when no
// disk took it (neither the spool nor the store, each said on standard
// error); true also when the run is not to be recorded.
bool keep_finished_run(const run_record &run);

// After the verdict: the run sent to its store within the bounded time.
// Gives the insertions of its fixture that the store then holds; 0 when
// not known.
long deliver_finished_run();

// A run that ends before it reaches the card (no card found): recorded as an
// error, where a serial names the card that was meant.
void record_run_without_card(const run_identity &identity, const store_choice *store, const std::string &reason);
