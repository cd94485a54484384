#include "results/sql_store.h"

#include "results/kept_tallies.h"
#include "results/run_writer.h"
#include "results/sql_watch.h"
#include "results/store_questions.h"
#include "results/store_schema.h"

namespace {

class sql_store : public results_store {
public:
    sql_store(std::unique_ptr<sql_connection> connection, const store_dialect &dialect, const std::string &name,
              bool as_found, bool tallies_every_card)
        : db_(std::move(connection)), writer_(*db_, dialect), questions_(*db_, name), name_(name)
    {
        open_schema(*db_, dialect, name, as_found);
        // An engineer's command tallies what an upgrade, a crash or another
        // program left marked; a station's record only its own few cards.
        if (tallies_every_card)
            tally(SIZE_MAX);
    }

    bool record(const run_record &run) override { return writer_.record(run, nullptr, tally_card()); }
    bool record(const run_record &run, const station_state &said) override
    {
        sql_statement state = station_state_statement(said);
        return writer_.record(run, &state, tally_card());
    }

    long send_all(std::vector<run_record> runs) override { return writer_.send_all(std::move(runs)); }
    long finish_sending() override
    {
        long already_there = writer_.finish_sending();
        tally(SIZE_MAX);
        return already_there;
    }
    size_t batch_runs() const override { return writer_.batch_runs(); }

    void each_outcome(const run_filter &filter, bool with_failures,
                      const std::function<void(const run_outcome &)> &take, bool with_card_latest) override
    {
        questions_.each_outcome(filter, with_failures, take, with_card_latest);
    }
    long count_runs(const run_filter &filter) override { return questions_.count_runs(filter); }
    int64_t latest_start(const run_filter &filter) override { return questions_.latest_start(filter); }
    std::vector<pair_failure_count> pair_failures(const run_filter &filter) override
    {
        return questions_.pair_failures(filter);
    }
    std::vector<fixture_use> fixtures(const run_filter &filter) override { return questions_.fixtures(filter); }
    void each_run(const run_filter &filter, const std::function<void(const run_record &)> &take,
                  run_order order) override
    {
        questions_.each_run(filter, take, order);
    }
    std::vector<std::vector<settle_time>> part_settle_times(const std::string &part, const std::string &other_than,
                                                            long cards) override
    {
        return questions_.part_settle_times(part, other_than, cards);
    }
    line_watch watch(int64_t recent_since_us) override { return read_line_watch(*db_, recent_since_us); }
    void tell_state(const station_state &state) override { keep_station_state(*db_, state); }
    std::optional<kept_tallies> kept(size_t failing_cards) override { return read_kept_tallies(*db_, failing_cards); }

private:
    // The runs are stored, their cards marked; tallied now, or failing
    // that by the next writer, readers working the figures out of the runs
    // meanwhile.
    void tally(size_t rounds)
    {
        try {
            settle_kept_tallies(*db_, name_, rounds);
        } catch (const store_error &) {
        }
    }
    // The run's card (and a few more marked before) tallied: in the run's
    // transaction where the database allows it, whose commit then syncs
    // both; else in one of its own right after.
    std::function<void(bool)> tally_card()
    {
        return [this](bool in_transaction) {
            if (in_transaction)
                settle_kept_tallies_within(*db_, name_);
            else
                tally(1);
        };
    }

    std::unique_ptr<sql_connection> db_;
    run_writer writer_;
    store_questions questions_;
    std::string name_;
};

} // namespace

std::unique_ptr<results_store> make_sql_store(std::unique_ptr<sql_connection> connection,
                                              const store_dialect &dialect, const std::string &name, bool read_only,
                                              bool as_found, bool tallies_every_card)
{
    // Before the first run is recorded, a reader finds no tables: no runs.
    if (read_only && !connection->has_table("tarnovelix_schema"))
        return open_sqlite_store(":memory:");
    return std::make_unique<sql_store>(std::move(connection), dialect, name, read_only || as_found,
                                       tallies_every_card && !read_only && !as_found);
}
