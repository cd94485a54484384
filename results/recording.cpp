#include "results/recording.h"

#include <stdio.h>

#include "platform/printable_text.h"
#include "record/utc_time.h"
#include "results/spool.h"
#include "results/store.h"
#include "results/store_url.h"

namespace {

// The spool's name for the store, or the URL without its password where
// libpq cannot read it (the store then refuses it too, and the run waits).
std::string destination_of(const store_choice &chosen)
{
    if (chosen.url.empty())
        return "";
    try {
        return store_destination(chosen.url);
    } catch (const std::invalid_argument &) {
        return redacted_url(chosen.url);
    }
}

// The check's word of its station, with its run: that it is there. Who is
// signed in, the lanes and the spool are the station's to say: a check knows
// only its own card, and sends the spooled runs itself right after.
station_state said_by_check(const run_record &run)
{
    station_state state;
    state.station = run.station;
    state.program_version = run.program_version;
    state.said_us = wall_clock_us();
    return state;
}

give_up_time delivery_deadline() { return std::chrono::steady_clock::now() + delivery_time; }

// A store in an SQLite file of the station's takes the run before its verdict
// in one transaction, on the disk once it commits, rather than the spool,
// another file and two more commits. Checks ending at once wait for each
// other's commits, a few milliseconds each; a store held longer (an import,
// a long read) leaves the run to the spool.
const std::chrono::milliseconds straight_keep_time(500);

// A station's state kept in the spool while its store was away (rarely any),
// before the newer one said with a run: the store keeps the latest said.
void send_states_kept_meanwhile(results_store &store, const std::string &destination, give_up_time give_up_at)
{
    try {
        send_spooled_states(store, destination, give_up_at);
    } catch (const store_error &) {
        // Sent with a later run.
    }
}

void warn_unsent(const std::exception &e, const char *program, FILE *warnings)
{
    fprintf(warnings, "%s: warning: spooled runs not sent yet (%s)\n", program, printable_text(e.what()).c_str());
}

bool in_station_file(const store_choice &chosen) { return chosen.url.rfind("sqlite:", 0) == 0; }

} // namespace

kept_run keep_run(const run_record &run, const store_choice &chosen, const char *program, FILE *warnings)
{
    kept_run kept;
    kept.destination = destination_of(chosen);
    if (in_station_file(chosen)) {
        try {
            give_up_time give_up_at = std::chrono::steady_clock::now() + straight_keep_time;
            auto store = open_chosen_store(chosen, give_up_at, store_use::keeping);
            send_states_kept_meanwhile(*store, kept.destination, give_up_at);
            store->record(run, said_by_check(run));
            kept.recorded = kept.on_disk = true;
            return kept;
        } catch (const std::exception &) {
            // Kept in the spool; sending it after the verdict says why it waits.
        }
    }
    std::string spool_failure;
    try {
        if (chosen.url.empty())
            throw store_error(chosen.missing);
        spool_run(run, kept.destination);
        kept.spooled = kept.on_disk = true;
        return kept;
    } catch (const std::exception &e) {
        spool_failure = e.what();
    }
    try {
        open_chosen_store(chosen, delivery_deadline())->record(run);
        kept.on_disk = true;
    } catch (const std::exception &e) {
        fprintf(warnings, "%s: run %s is not kept: the store did not take it (%s), nor did the spool (%s)\n", program,
                run.run_id.c_str(), printable_text(e.what()).c_str(), printable_text(spool_failure).c_str());
    }
    return kept;
}

long deliver_run(const kept_run &kept, const run_record &run, const store_choice &chosen, const char *program,
                 FILE *warnings)
{
    if (!kept.spooled && !kept.recorded)
        return 0;
    give_up_time give_up_at = delivery_deadline();
    std::unique_ptr<results_store> store;
    try {
        store = open_chosen_store(chosen, give_up_at);
        if (kept.spooled) {
            send_states_kept_meanwhile(*store, kept.destination, give_up_at);
            store->record(run, said_by_check(run));
        }
    } catch (const std::exception &e) {
        if (kept.spooled)
            fprintf(warnings, "%s: warning: run %s not recorded (%s); kept in %s to send later\n", program,
                    run.run_id.c_str(), printable_text(e.what()).c_str(), printable_text(spool_path()).c_str());
        else
            warn_unsent(e, program, warnings);
        return 0;
    }
    try {
        sync_outcome outcome = kept.spooled ? unspool_and_sync(run.run_id, *store, kept.destination, give_up_at)
                                            : sync_spool(*store, kept.destination, give_up_at);
        if (outcome.set_aside > 0)
            fprintf(warnings, "%s: warning: %ld spooled runs set aside; tarnovelix-results spool lists them\n",
                    program, outcome.set_aside);
    } catch (const std::exception &e) {
        warn_unsent(e, program, warnings);
    }
    if (run.fixture.empty())
        return 0;
    try {
        run_filter on_fixture;
        on_fixture.fixture = run.fixture;
        return store->count_runs(on_fixture);
    } catch (const std::exception &e) {
        fprintf(warnings, "%s: warning: the insertions of fixture %s not counted (%s)\n", program,
                printable_text(run.fixture).c_str(), printable_text(e.what()).c_str());
        return 0;
    }
}
