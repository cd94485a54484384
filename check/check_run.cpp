#include "check/check_run.h"

#include "check/card_identity.h"
#include "check/check_backend.h"
#include "check/diagnosis.h"
#include "check/part_population.h"
#include "check/pass.h"
#include "check/progress_bar.h"
#include "check/report.h"
#include "check/report_files.h"
#include "check/run_keeping.h"
#include "check/station_record.h"
#include "platform/card_backend.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "qc/qc.h"
#include "record/utc_time.h"
#include "results/records_files.h"

#include <stdio.h>

#include <chrono>

int run_check(check_options options)
{
    check_backend_start(int(options.backend_args.size()) - 1, options.backend_args.data());
    // Static: a run that ends through exit() still removes its temporary files.
    static report_files reports;
    // With --no-record the store is not chosen, but the file --db names is still kept from harm.
    reports.prepare(options.junit_path, options.json_path,
                    records_files(options.record ? options.store.url : options.given_store));
    const store_choice *store = options.record ? &options.store : nullptr;

    // One reading of the clock, so that the reports and the record give the same start.
    run_identity identity = options.identity;
    identity.program = check_program;
    identity.program_version = TARNOVELIX_VERSION;
    identity.started_us = wall_clock_us();
    if (identity.run_id.empty())
        identity.run_id = new_run_id();
    // Before the card is touched, and within its own bound.
    const part_population population = read_part_population(identity, store, check_program);
    if (findcard() != 0) {
        const char no_card[] = "Can not find PCI-Tarnovelix card.";
        printf("%s\n", no_card);
        fflush(stdout);
        record_run_without_card(identity, store, no_card);
        return 3;
    }
    identity.card = found_card_identity(ioport);
    run_reached_card(identity, store);
    if (ioport == 0)
        platform_fail("the card has no I/O address in its base address registers 2 to 5");

    auto began = std::chrono::steady_clock::now();
    const pattern_set patterns = screen_patterns();
    progress_bar progress(options.passes * direction_count * long(patterns.size()), options.progress_fd);
    pair_diagnosis diagnosis(options.marginal_fails, population.limits);
    for (long pass = 0; pass < options.passes; ++pass)
        diagnosis.add_pass(run_pass(patterns, [&progress, pass] {
            progress.step_done();
            end_run_if_signalled(pass);
        }));
    // The card is left to the next check before anything is recorded.
    ports_release_card();
    double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress.clear();
    // As before a wait: the simulator's trace of every access is written
    // out before a verdict stands on them (a failure ends the run here).
    backend_before_wait();

    check_result result{identity, options.passes, duration, diagnosis.verdicts(), population};
    std::vector<int> marginal;
    for (int k = 0; k < line_pairs; ++k)
        if (result.verdicts[k].marginal)
            marginal.push_back(k);
    progress.tell_marginal(marginal);
    reports.write_aside(result);
    end_run_if_signalled(options.passes);
    // On the disk before the verdict is shown, whatever ends the check after it.
    bool kept = keep_finished_run(station_record(result));
    reports.show(result);
    // A connector's contacts wear with every card plugged into it.
    long insertions = deliver_finished_run();
    if (options.fixture_limit && insertions > options.fixture_limit)
        fprintf(stderr, "%s: warning: fixture %s has had %ld insertions, past its limit of %ld: see to its contacts\n",
                check_program, options.identity.fixture.c_str(), insertions, options.fixture_limit);
    // A verdict that no record holds is not the end of a check: the card
    // is to be checked again once a disk takes its run.
    if (!kept)
        return 4;
    return good_pairs(result) == line_pairs ? 0 : 1;
}
