#include "results/run_writer.h"

#include "record/run_fields.h"
#include "record/run_json.h"
#include "record/utc_time.h"
#include "results/run_rows.h"
#include "results/store.h"

namespace {

// A run's row of the INSERT into runs, its values added to those of the
// statement. Each value is bound at the place of its column but the
// attempt: among the verdicts of the card (only those are its
// attempts), counted by the database as the run is inserted, so that
// the whole record is sent at once. recorded after the last run taken,
// at its time (now) or later: in this order both rise, and a question
// by either misses no late run. Numbered as the run is inserted, under
// the writer lock, each on its index.
std::string run_row(const run_record &run, std::vector<sql_value> &values, const std::string &now)
{
    bool numbered = is_numbered(run);
    std::vector<std::string> placeholders;
    for (const auto &field : run_fields) {
        if (field.counted) {
            placeholders.emplace_back();
            continue;
        }
        values.push_back(field.value(run));
        placeholders.push_back("$" + std::to_string(values.size()));
    }
    auto bound = [&](const char *column) { return placeholders[size_t(field_index(column))]; };
    placeholders[size_t(counted_index())] =
        numbered ? "(SELECT COUNT(*) + 1 FROM runs WHERE serial = " + bound("serial") +
                       " AND attempt > 0 AND (started_us < " + bound("started_us") + " OR (started_us = " +
                       bound("started_us") + " AND run_id < " + bound("run_id") + ")))"
                 : "0";
    values.push_back(int64_t(run.failures.size()));
    placeholders.push_back("$" + std::to_string(values.size()));
    std::string row;
    for (const auto &placeholder : placeholders)
        row += (row.empty() ? "" : ", ") + placeholder;
    return "(" + row + ", (SELECT COALESCE(MAX(recorded), 0) + 1 FROM runs), (SELECT CASE WHEN last > " + now +
           " THEN last ELSE " + now + " END FROM (SELECT MAX(recorded_us) AS last FROM runs) l))";
}

std::vector<sql_statement> record_statements(const run_record &run)
{
    std::vector<sql_value> values{wall_clock_us()};
    std::string row = run_row(run, values, "$1");
    std::vector<sql_statement> statements{
        {"INSERT INTO runs (" + stored_columns() + ") VALUES " + row, values}};
    bool numbered = is_numbered(run);
    // A run spooled and sent late comes before the later attempts.
    if (numbered)
        statements.push_back({"UPDATE runs SET attempt = attempt + 1 WHERE serial = $1 AND attempt > 0 AND"
                              " (started_us > $2 OR (started_us = $2 AND run_id > $3))",
                              {run.serial, run.started_us, run.run_id}});
    sql_statement failures;
    std::string rows;
    for (const auto &failure : run.failures)
        rows += (rows.empty() ? "" : ", ") + failure_row(run.run_id, failure, failures.parameters);
    failures.sql = failures_insert(rows);
    if (!rows.empty())
        statements.push_back(std::move(failures));
    if (!run.settle_times.empty()) {
        sql_statement times;
        times.sql = settle_times_insert(settle_times_row(run, times.parameters));
        statements.push_back(std::move(times));
    }
    return statements;
}

} // namespace

// A connection that pipelines says so by being a pipelined_writer too.
run_writer::run_writer(sql_connection &db, const store_dialect &dialect)
    : db_(db), dialect_(dialect), pipeline_(dynamic_cast<pipelined_writer *>(&db))
{
    if (!pipeline_) {
        on_answer_ = std::make_unique<statements_on_answer>(db);
        pipeline_ = on_answer_.get();
    }
}

bool run_writer::record(const run_record &run) { return db_.insert_new(record_statements(run)); }

bool run_writer::record(const run_record &run, const sql_statement &also)
{
    return record(run, &also, [](bool) {});
}

bool run_writer::record(const run_record &run, const sql_statement *also,
                        const std::function<void(bool in_transaction)> &then)
{
    std::vector<sql_statement> statements = record_statements(run);
    if (also)
        statements.push_back(*also);
    return db_.insert_new_then(statements, then);
}

// held: the runs of these ids stored already, and those sent before
// them (stored = false), whose facts each run must have: a run_conflict
// for the first that has others.
run_writer::pending_batch run_writer::batch_of(std::vector<run_record> runs, std::map<std::string, std::pair<run_record, bool>> held,
                       long unsent_after)
{
    std::vector<const run_record *> fresh;
    for (const auto &run : runs) {
        auto [there, added] = held.try_emplace(run.run_id, run, false);
        if (added)
            fresh.push_back(&run);
        else if (!same_run(there->second.first, run))
            throw run_conflict(run.run_id, there->second.second, long(runs.size()) + unsent_after);
    }
    pending_batch batch;
    batch.already_there = long(runs.size() - fresh.size());
    if (!fresh.empty())
        batch.statements = dialect_.batch_statements(fresh);
    batch.runs = std::move(runs);  // the pointers into it stay valid
    return batch;
}

// Another writer took one of these runs since, or the store refuses
// one of them: each on its own, to store the others and name that one.
long run_writer::each_on_its_own(const std::vector<run_record> &runs)
{
    long already_there = 0;
    for (const auto &run : runs)
        if (!record(run))
            ++already_there;
    return already_there;
}

// next: the runs read since, null when there are none.
long run_writer::send_next(std::vector<run_record> *next)
{
    std::optional<pending_batch> ready;
    std::optional<run_conflict> conflict;
    if (asked_) {
        std::map<std::string, std::pair<run_record, bool>> held;
        pipeline_->read_answer([&](const sql_row &row) {
            std::string id = row.text(read_column("run_id"));
            auto there = held.find(id);
            if (there == held.end())
                there = held.emplace(id, std::make_pair(run_and_times_from_row(row), true)).first;
            add_failure(there->second.first, row);
        });
        // Asked before the batch sent last was stored: its runs are
        // stored when this batch is.
        if (sent_)
            for (const auto &run : sent_->runs)
                held.try_emplace(run.run_id, run, false);
        std::vector<run_record> runs = std::move(*asked_);
        asked_.reset();
        try {
            ready = batch_of(std::move(runs), std::move(held), next ? long(next->size()) : 0);
        } catch (const run_conflict &e) {
            conflict = e;  // once the batch before it is stored
        }
    }
    long already_there = 0;
    if (sent_) {
        pending_batch sent = std::move(*sent_);
        sent_.reset();
        already_there += collected(sent);
    }
    if (conflict)
        throw *conflict;
    if (next && !next->empty()) {
        sql_statement question = dialect_.stored_runs_question(*next);
        pipeline_->send_question(question.sql, question.parameters);
        asked_ = std::move(*next);
    }
    if (ready && ready->statements.empty())
        already_there += ready->already_there;
    else if (ready) {
        pipeline_->send_new(std::move(ready->statements));
        sent_ = std::move(ready);
    }
    return already_there;
}

long run_writer::collected(const pending_batch &batch)
{
    try {
        if (pipeline_->collect_new())
            return batch.already_there;
    } catch (const store_error &e) {
        if (!e.refused())
            throw;
    }
    return each_on_its_own(batch.runs);
}
