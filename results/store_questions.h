// The questions that the records answer: each a statement or two over the
// runs and their failures, read in the order of an index, one row at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "results/sql_connection.h"
#include "results/store.h"

class store_questions {
public:
    // name: the store as messages call it.
    store_questions(sql_connection &db, const std::string &name) : db_(db), name_(name) {}

    // As results_store has them.
    void each_outcome(const run_filter &filter, bool with_failures,
                      const std::function<void(const run_outcome &)> &take, bool with_card_latest);
    long count_runs(const run_filter &filter);
    int64_t latest_start(const run_filter &filter);
    std::vector<pair_failure_count> pair_failures(const run_filter &filter);
    std::vector<fixture_use> fixtures(const run_filter &filter);
    void each_run(const run_filter &filter, const std::function<void(const run_record &)> &take, run_order order);
    std::vector<std::vector<settle_time>> part_settle_times(const std::string &part, const std::string &other_than,
                                                            long cards);

private:
    sql_connection &db_;
    std::string name_;
};
