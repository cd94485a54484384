/*
 * Asks the run's store for the settle times of the part's earlier cards and derives limits from
 * them; a store that throws costs one warning, and the caller gets the defaults.
 */
#include "check/part_population.h"

#include "check/diagnosis.h"
#include "platform/printable_text.h"
#include "results/store.h"

part_population read_part_population(const run_identity &identity, const store_choice *store, const char *program,
                                     FILE *warnings)
{
    part_population population;
    if (!store || identity.part.empty())
        return population;
    try {
        // Fixed before the store is opened, so that opening counts against the limit.
        auto give_up_at = std::chrono::steady_clock::now() + population_read_time;
        auto cards = open_chosen_store(*store, give_up_at, store_use::serving)
                         ->part_settle_times(identity.part, identity.serial, population_most_cards);
        // Reached only once the store has answered: a throw above leaves read false and cards 0.
        population.read = true;
        population.cards = long(cards.size());
        population.limits = population_limits(cards);
    } catch (const std::exception &e) {
        fprintf(warnings,
                "%s: warning: the settle times of part %s's earlier cards were not read (%s): a pair is named "
                "marginal beyond %ld us alone\n",
                program, printable_text(identity.part).c_str(), printable_text(e.what()).c_str(),
                long(marginal_beyond_micros));
    }
    return population;
}
