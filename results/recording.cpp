#include "results/recording.h"

#include <stdio.h>

#include "results/spool.h"
#include "results/store.h"
#include "results/store_url.h"

void record_finished_run(const run_record &run, const store_choice &chosen, const char *program)
{
    std::string destination = redacted_url(chosen.url);
    std::unique_ptr<results_store> store;
    try {
        store = open_chosen_store(chosen);
        store->record(run);
    } catch (const std::exception &e) {
        try {
            spool_run(run, destination);
            fprintf(stderr, "%s: warning: run %s not recorded (%s); kept in %s to send later\n", program,
                    run.run_id.c_str(), e.what(), spool_path().c_str());
        } catch (const std::exception &spool_failure) {
            fprintf(stderr, "%s: warning: run %s not recorded (%s), nor spooled (%s)\n", program, run.run_id.c_str(),
                    e.what(), spool_failure.what());
        }
        return;
    }
    try {
        sync_spool(*store, destination);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: warning: spooled runs not sent yet (%s)\n", program, e.what());
    }
}
