// SQLite's batches: rows of VALUES in statements of a few sizes, each value
// a parameter of its own.
#include <algorithm>
#include <functional>

#include "results/run_rows.h"
#include "results/store_dialect.h"
#include "record/utc_time.h"

namespace {

// Builds the SQL text and bound values that put a batch of runs into an SQLite store, and runs
// none of it itself. The list from batch_statements depends on its order: stored runs are
// renumbered to make room for the batch, then the runs are inserted, then their failures and
// settle times. The triggers note in kept_pending which cards, or runs without a serial, such
// changes touch. The class has no fields, so sqlite_dialect can hand out one shared const object.
class sqlite_statements : public store_dialect {
public:
    // Two statements of 256 for each table. Larger batches would sync the
    // disk less often but hold more than an import may.
    size_t batch_runs() const override { return 512; }
    // A CHECK cannot be added to a table in SQLite.
    bool adds_checks() const override { return false; }

    // Each id is pushed before its placeholder is numbered, so three runs ask for IN ($1, $2, $3).
    // No runs give an empty IN (), which SQLite accepts and which matches nothing.
    sql_statement stored_runs_question(const std::vector<run_record> &runs) const override
    {
        sql_statement question;
        std::string placeholders;
        for (const auto &run : runs) {
            question.parameters.push_back(run.run_id);
            placeholders += (placeholders.empty() ? "$" : ", $") + std::to_string(question.parameters.size());
        }
        question.sql = stored_runs_where_id() + " IN (" + placeholders + ")";
        return question;
    }

    // Each statement's rows are a power of two up to a bound, so that a
    // connection prepares a few texts for a whole import, and no statement
    // binds more values than a database takes.
    std::vector<sql_statement> batch_statements(const std::vector<const run_record *> &runs) const override
    {
        const size_t most_rows = 256;
        // Cuts the rows into runs of 256, then ever smaller powers of two: 300 rows become 256,
        // 32, 8 and 4. At least one row is left whenever the loop is entered, so count never falls
        // to 0 and the loop ends; no rows make no statement.
        auto each_statement = [&](size_t rows, const std::function<void(size_t first, size_t count)> &make) {
            for (size_t first = 0; first < rows;) {
                size_t count = most_rows;
                while (count > rows - first)
                    count /= 2;
                make(first, count);
                first += count;
            }
        };
        std::vector<const run_record *> numbered;
        for (const run_record *run : runs)
            if (is_numbered(*run))
                numbered.push_back(run);
        std::vector<sql_statement> statements;
        // These updates must come before the inserts: run after them, they would also raise the
        // batch's own new rows, whose earlier runs in the batch are counted separately below.
        each_statement(numbered.size(), [&](size_t first, size_t count) {
            sql_statement update;
            std::string rows;
            for (size_t i = first; i < first + count; ++i) {
                for (const sql_value &value : std::vector<sql_value>{numbered[i]->serial, numbered[i]->started_us,
                                                                     numbered[i]->run_id})
                    update.parameters.push_back(value);
                // Counted after the row's three values are in, so the first row reads $1, $2, $3
                // and the second $4, $5, $6.
                size_t n = update.parameters.size();
                rows += (rows.empty() ? "($" : ", ($") + std::to_string(n - 2) + ", CAST($" + std::to_string(n - 1) +
                        " AS BIGINT), $" + std::to_string(n) + ")";
            }
            // The batch's runs named once, each value parsed once; each
            // stored run of these cards looked up on the serial's index,
            // whatever the size of the store when the plan was made; then
            // the runs of the batch before it counted.
            const std::string earlier = "(SELECT COUNT(*) FROM b WHERE b.b_serial = runs.serial AND (runs.started_us >"
                                        " b.b_started_us OR (runs.started_us = b.b_started_us AND runs.run_id >"
                                        " b.b_run_id)))";
            // A stored run moves up by the number of the batch's runs of its card that come before
            // it, by start and then run id. With runs stored at 100 (attempt 1) and 300 (attempt
            // 2), a batch run at 200 makes the later one attempt 3. The closing condition leaves
            // the run at 100 unwritten, and attempt > 0 leaves unnumbered runs as they are.
            update.sql = "WITH b (b_serial, b_started_us, b_run_id) AS (VALUES " + rows + ") UPDATE runs SET"
                         " attempt = attempt + " + earlier + " WHERE serial IN (SELECT b_serial FROM b) AND"
                         " attempt > 0 AND " + earlier + " > 0";
            statements.push_back(std::move(update));
        });
        // Which statement inserts each run.
        std::vector<size_t> statement_of(runs.size());
        // Split by the same function over the same number of rows as the inserts below, so the two
        // agree; each run gets the index of its statement's first run. Of 300 runs, the first 256
        // get 0 and the next 32 get 256.
        each_statement(runs.size(), [&](size_t first, size_t count) {
            std::fill(statement_of.begin() + long(first), statement_of.begin() + long(first + count), first);
        });
        std::vector<int64_t> earlier = earlier_in_batch(runs, statement_of);
        each_statement(runs.size(), [&](size_t first, size_t count) {
            // The clock reading takes $1, once for the whole statement, so the rows' own values
            // start at $2.
            std::vector<sql_value> values{wall_clock_us()};
            std::string rows;
            for (size_t i = first; i < first + count; ++i) {
                std::string row;
                auto bind = [&](sql_value value) {
                    bool number = std::holds_alternative<int64_t>(value);
                    values.push_back(std::move(value));
                    // The server knows a value of a list of rows as text.
                    std::string placeholder = "$" + std::to_string(values.size());
                    row += (row.empty() ? "(" : ", ") +
                           (number ? "CAST(" + placeholder + " AS BIGINT)" : placeholder);
                };
                // VALUES columns go by position: the order of these binds, with the three that
                // follow the fields, is the order of v's columns, and a change here must be
                // matched where v is read.
                for (const auto &field : run_fields)
                    if (!field.counted)
                        bind(field.value(*runs[i]));
                bind(earlier[i]);
                bind(int64_t(runs[i]->failures.size()));
                // The run's place within its own statement, from 1; it starts again in the next
                // one.
                bind(int64_t(i - first + 1));
                rows += (rows.empty() ? "" : ", ") + row + ")";
            }
            // This count reads the table as it stands when the statement runs, so it includes runs
            // put in by the batch's earlier statements; that is why earlier_in_batch is told which
            // statement each run is in.
            statements.push_back({batch_insert("(VALUES " + rows + ") v",
                                               "(SELECT COUNT(*) FROM runs a WHERE a.serial = " + v_column("serial") +
                                                   " AND a.attempt > 0 AND " + stored_before("a") + ")"),
                                  values});
        });
        // Failures are flattened so that statements are sized by failure rows, not runs: two runs
        // with three and two failures make statements of 4 and 1. The pointers lead into the
        // caller's records, which must stay unchanged until the rows are built.
        std::vector<std::pair<const std::string *, const pair_failure *>> failures;
        for (const run_record *run : runs)
            for (const auto &failure : run->failures)
                failures.emplace_back(&run->run_id, &failure);
        each_statement(failures.size(), [&](size_t first, size_t count) {
            sql_statement insert;
            std::string rows;
            for (size_t i = first; i < first + count; ++i)
                rows += (rows.empty() ? "" : ", ") + failure_row(*failures[i].first, *failures[i].second,
                                                                  insert.parameters);
            insert.sql = failures_insert(rows);
            statements.push_back(std::move(insert));
        });
        // Runs that kept no settle times are left out, so they get no row.
        std::vector<const run_record *> timed;
        for (const run_record *run : runs)
            if (!run->settle_times.empty())
                timed.push_back(run);
        each_statement(timed.size(), [&](size_t first, size_t count) {
            sql_statement insert;
            std::string rows;
            for (size_t i = first; i < first + count; ++i)
                rows += (rows.empty() ? "" : ", ") + settle_times_row(*timed[i], insert.parameters);
            insert.sql = settle_times_insert(rows);
            statements.push_back(std::move(insert));
        });
        return statements;
    }

    std::vector<std::string> kept_pending_triggers() const override
    {
        // A named card is marked once by its serial with an empty run_id; a run without a serial
        // is marked by its own id, since an empty serial does not tell such runs apart.
        auto mark_run = [](const char *row) {
            return std::string("INSERT OR IGNORE INTO kept_pending (serial, run_id) VALUES (") + row + ".serial, CASE WHEN " +
                   row + ".serial = '' THEN " + row + ".run_id ELSE '' END);";
        };
        // The serial is looked up in runs, so a failure whose run is not there marks nothing.
        // Failures therefore have to be inserted after their runs.
        auto mark_failure = [](const char *row) {
            return std::string("INSERT OR IGNORE INTO kept_pending (serial, run_id) SELECT serial, CASE WHEN serial = ''"
                               " THEN run_id ELSE '' END FROM runs WHERE run_id = ") +
                   row + ".run_id;";
        };
        // An update marks both the old and the new row: a run whose serial changes from A to B
        // alters the figures of both cards. The renumbering in batch_statements fires this trigger
        // too.
        return {"CREATE TRIGGER kept_run_added AFTER INSERT ON runs BEGIN " + mark_run("NEW") + " END",
                "CREATE TRIGGER kept_run_changed AFTER UPDATE ON runs BEGIN " + mark_run("OLD") + " " +
                    mark_run("NEW") + " END",
                "CREATE TRIGGER kept_run_removed AFTER DELETE ON runs BEGIN " + mark_run("OLD") + " END",
                "CREATE TRIGGER kept_failure_added AFTER INSERT ON pair_failures BEGIN " + mark_failure("NEW") + " END",
                "CREATE TRIGGER kept_failure_changed AFTER UPDATE ON pair_failures BEGIN " + mark_failure("OLD") + " " +
                    mark_failure("NEW") + " END",
                "CREATE TRIGGER kept_failure_removed AFTER DELETE ON pair_failures BEGIN " + mark_failure("OLD") +
                    " END"};
    }
};

} // namespace

const store_dialect &sqlite_dialect()
{
    // Made at the first call and kept until the program ends, so the reference stays good for
    // callers to hold.
    static const sqlite_statements dialect;
    return dialect;
}
