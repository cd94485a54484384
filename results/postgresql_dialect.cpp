// PostgreSQL's batches: each column of values bound as one array ("{...}",
// read by unnest), so that one statement takes a whole batch of rows, its
// text, plan and parameters the same for any number of them, and the server
// parses and binds a few values for a batch, not thousands.
#include <variant>

#include "record/utc_time.h"
#include "results/kept_tallies.h"
#include "results/run_rows.h"
#include "results/store_dialect.h"

namespace {

// A column of values as the text of an array that the server reads: each
// text quoted, its quotes and backslashes escaped, so that none reads as
// NULL or as more than one value.
class array_column {
public:
    explicit array_column(bool whole) : whole_(whole) {}

    void add(const sql_value &value)
    {
        text_ += text_.empty() ? "{" : ",";
        if (const int64_t *number = std::get_if<int64_t>(&value)) {
            text_ += std::to_string(*number);
            return;
        }
        text_ += '"';
        for (char c : std::get<std::string>(value)) {
            if (c == '"' || c == '\\')
                text_ += '\\';
            text_ += c;
        }
        text_ += '"';
    }
    bool empty() const { return text_.empty(); }
    std::string text() const { return text_.empty() ? "{}" : text_ + "}"; }
    const char *sql_type() const { return whole_ ? "BIGINT[]" : "TEXT[]"; }

private:
    bool whole_;
    std::string text_;
};

// unnest(CAST($n AS TEXT[]), ...): the columns, each bound as one value.
std::string unnest(const std::vector<array_column> &columns, std::vector<sql_value> &values)
{
    std::string arrays;
    for (const auto &column : columns) {
        values.push_back(column.text());
        arrays += (arrays.empty() ? "CAST($" : ", CAST($") + std::to_string(values.size()) + " AS " +
                  column.sql_type() + ")";
    }
    return "unnest(" + arrays + ")";
}

class postgresql_statements : public store_dialect {
public:
    // A server stores a batch while the next is read and waits once a batch
    // for it: larger batches, which its array statements take whole, leave
    // it idle less often.
    size_t batch_runs() const override { return 2000; }
    bool adds_checks() const override { return true; }

    sql_statement stored_runs_question(const std::vector<run_record> &runs) const override
    {
        array_column ids(false);
        for (const auto &run : runs)
            ids.add(run.run_id);
        return {stored_runs_where_id() + " = ANY(CAST($1 AS TEXT[]))", {ids.text()}};
    }

    // Three statements: the renumbering with the runs, then their failures,
    // then their settle times.
    std::vector<sql_statement> batch_statements(const std::vector<const run_record *> &runs) const override
    {
        std::vector<sql_statement> statements;
        std::vector<int64_t> earlier = earlier_in_batch(runs, std::vector<size_t>(runs.size(), 0));
        std::vector<array_column> columns;
        for (const auto &field : run_fields)
            if (!field.counted)
                columns.emplace_back(!is_text_field(field));
        columns.emplace_back(true);  // earlier
        columns.emplace_back(true);  // the run's count of failures
        for (size_t i = 0; i < runs.size(); ++i) {
            size_t column = 0;
            for (const auto &field : run_fields)
                if (!field.counted)
                    columns[column++].add(field.value(*runs[i]));
            columns[column].add(earlier[i]);
            columns[column + 1].add(int64_t(runs[i]->failures.size()));
        }
        std::vector<sql_value> values{wall_clock_us()};
        std::string names;
        for (size_t i = 1; i <= columns.size() + 1; ++i)
            names += (i == 1 ? "column" : ", column") + std::to_string(i);
        // The stored verdicts of the batch's cards read once, each card's
        // on the serial's index (a plan that holds whatever the size of
        // the store when it was made); from them each run's count of those
        // before it, and the renumbering of those after one of the batch's
        // runs, reached by their place in the table.
        const std::string numbered = v_earlier() + " > 0";
        const std::string with =
            "WITH v AS MATERIALIZED (SELECT * FROM " + unnest(columns, values) + " WITH ORDINALITY AS v (" + names +
            ")), stored AS MATERIALIZED (SELECT a.* FROM (SELECT DISTINCT " + v_column("serial") + " AS serial FROM v"
            " WHERE " + numbered + ") d CROSS JOIN LATERAL (SELECT a.ctid AS row, a.serial, a.started_us, a.run_id"
            " FROM runs a WHERE a.serial = d.serial AND a.attempt > 0 OFFSET 0) a), before AS (SELECT " + v_place() +
            " AS place, COUNT(*) AS runs FROM v JOIN stored s ON s.serial = " + v_column("serial") + " AND " +
            stored_before("s") + " WHERE " + numbered + " GROUP BY " + v_place() + "), moved AS (UPDATE runs SET"
            " attempt = runs.attempt + later.runs FROM (SELECT s.row, COUNT(*) AS runs FROM stored s JOIN v ON " +
            v_column("serial") + " = s.serial AND " + stored_before("s", true) + " WHERE " + numbered +
            " GROUP BY s.row) later WHERE runs.ctid = later.row) ";
        statements.push_back({batch_insert("v LEFT JOIN before b ON b.place = " + v_place(), "COALESCE(b.runs, 0)",
                                           with),
                              std::move(values)});
        std::vector<array_column> failures{array_column(false), array_column(true), array_column(false),
                                           array_column(false), array_column(false), array_column(false)};
        for (const run_record *run : runs)
            for (const auto &failure : run->failures) {
                size_t column = 0;
                for (const sql_value &value : failure_values(run->run_id, failure))
                    failures[column++].add(value);
            }
        if (!failures[0].empty()) {
            sql_statement insert;
            insert.sql = "INSERT INTO pair_failures (run_id, pair, direction, verdict, message, failed_passes)"
                         " SELECT * FROM " + unnest(failures, insert.parameters);
            statements.push_back(std::move(insert));
        }
        std::vector<array_column> times{array_column(false), array_column(false)};
        for (const run_record *run : runs)
            if (!run->settle_times.empty()) {
                times[0].add(run->run_id);
                times[1].add(settle_times_text(run->settle_times));
            }
        if (!times[0].empty()) {
            sql_statement insert;
            insert.sql = "INSERT INTO run_settle_times (run_id, times) SELECT * FROM " + unnest(times, insert.parameters);
            statements.push_back(std::move(insert));
        }
        return statements;
    }

    // One function for both tables: what names the card is the run's.
    std::vector<std::string> kept_pending_triggers() const override
    {
        auto mark_run = [](const char *row) {
            return std::string("INSERT INTO kept_pending (serial, run_id) VALUES (") + row + ".serial, CASE WHEN " +
                   row + ".serial = '' THEN " + row + ".run_id ELSE '' END) ON CONFLICT DO NOTHING;";
        };
        auto mark_failure = [](const char *row) {
            return std::string("INSERT INTO kept_pending (serial, run_id) SELECT serial, CASE WHEN serial = '' THEN"
                               " run_id ELSE '' END FROM runs WHERE run_id = ") +
                   row + ".run_id ON CONFLICT DO NOTHING;";
        };
        return {"CREATE OR REPLACE FUNCTION kept_pending_mark() RETURNS trigger LANGUAGE plpgsql AS $mark$ BEGIN"
                " IF TG_TABLE_NAME = 'runs' THEN"
                " IF TG_OP <> 'INSERT' THEN " + mark_run("OLD") + " END IF;"
                " IF TG_OP <> 'DELETE' THEN " + mark_run("NEW") + " END IF;"
                " ELSE"
                " IF TG_OP <> 'INSERT' THEN " + mark_failure("OLD") + " END IF;"
                " IF TG_OP <> 'DELETE' THEN " + mark_failure("NEW") + " END IF;"
                " END IF; RETURN NULL; END $mark$",
                "CREATE TRIGGER kept_run_marked AFTER INSERT OR UPDATE OR DELETE ON runs FOR EACH ROW"
                " EXECUTE FUNCTION kept_pending_mark()",
                "CREATE TRIGGER kept_failure_marked AFTER INSERT OR UPDATE OR DELETE ON pair_failures FOR EACH ROW"
                " EXECUTE FUNCTION kept_pending_mark()",
                // TRUNCATE fires no row's trigger: the runs gone, so are
                // their tallies; the failures gone, every card is marked.
                "CREATE OR REPLACE FUNCTION kept_tallies_cleared() RETURNS trigger LANGUAGE plpgsql AS $clear$ BEGIN"
                " IF TG_TABLE_NAME = 'runs' THEN"
                " DELETE FROM kept_groups; DELETE FROM kept_pairs; DELETE FROM kept_counts; DELETE FROM kept_cards;"
                " DELETE FROM kept_failing; DELETE FROM kept_pending;"
                " ELSE " + std::string(kept_pending_of_every_card) + " ON CONFLICT DO NOTHING;"
                " END IF; RETURN NULL; END $clear$",
                "CREATE TRIGGER kept_runs_truncated AFTER TRUNCATE ON runs FOR EACH STATEMENT"
                " EXECUTE FUNCTION kept_tallies_cleared()",
                "CREATE TRIGGER kept_failures_truncated AFTER TRUNCATE ON pair_failures FOR EACH STATEMENT"
                " EXECUTE FUNCTION kept_tallies_cleared()"};
    }
};

} // namespace

const store_dialect &postgresql_dialect()
{
    static const postgresql_statements dialect;
    return dialect;
}
