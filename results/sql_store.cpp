#include "results/sql_store.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "record/pass_range.h"
#include "record/run_fields.h"
#include "record/run_json.h"
#include "record/utc_time.h"

namespace {

// The columns of the runs as the field table has them: "run_id, serial, ...".
std::string run_columns()
{
    std::string columns;
    for (const auto &field : run_fields)
        columns += (columns.empty() ? "" : ", ") + std::string(field.column);
    return columns;
}

// The condition that a column's text is no longer than text_lengths has it
// (from schema version 7), or "" for a column that has no bound.
std::string length_condition(const char *table, const char *column, const std::string &row = "")
{
    long longest = longest_text(table, column);
    return longest ? "length(" + row + column + ") <= " + std::to_string(longest) : "";
}

// "CONSTRAINT runs_serial_length": the bound's name, the same in a store
// made new and one brought up to date.
std::string length_constraint(const char *table, const char *column)
{
    return std::string("CONSTRAINT ") + table + "_" + column + "_length";
}

// The runs' and failures' tables, named runs and pair_failures with suffix;
// their texts' lengths bounded unless they are made for the rows of a store
// of the first schema, whose bounds follow as an older store's do.
std::vector<std::string> table_statements(const std::string &suffix, bool bounded = true)
{
    auto declared = [&](const char *table, const char *column, const std::string &type) {
        std::string condition = bounded ? length_condition(table, column) : "";
        return " " + std::string(column) + " " + type +
               (condition.empty() ? "" : " " + length_constraint(table, column) + " CHECK (" + condition + ")");
    };
    std::string runs;
    for (const auto &field : run_fields)
        runs += (runs.empty() ? "" : ",") + declared("runs", field.column, field.sql_type);
    return {
        "CREATE TABLE runs" + suffix + " (" + runs + ")",
        "CREATE TABLE pair_failures" + suffix + " ("
        " run_id TEXT NOT NULL REFERENCES runs" + suffix + " (run_id),"
        " pair INTEGER NOT NULL CHECK (pair BETWEEN 0 AND 31)," +
            declared("pair_failures", "direction", "TEXT NOT NULL") + "," +
            declared("pair_failures", "verdict", "TEXT NOT NULL") + "," +
            declared("pair_failures", "message", "TEXT NOT NULL") + ","
        " failed_passes TEXT NOT NULL,"
        " PRIMARY KEY (run_id, pair, direction))",
    };
}

// From schema version 6: the bounds of the texts. An older row's text
// past its bound is cut to it as the check cuts its own ("..." at the end):
// a text that long says nothing more, and every page and table that shows
// the run would grow with it. Then a server checks each bound as a new
// store does; a file's database, which cannot add a CHECK to a table,
// refuses a longer row before it is inserted.
std::vector<std::string> text_bounds_of_version_7(bool server)
{
    std::map<std::string, std::pair<std::string, std::string>> cut;  // by table: its SET and its WHERE
    std::map<std::string, std::string> within;                       // by table: every bound of a new row
    std::vector<std::string> statements;
    for (const auto &length : text_lengths) {
        const std::string column = length.column, longest = std::to_string(length.longest);
        auto &[set, where] = cut[length.table];
        set += (set.empty() ? "" : ", ") + column + " = CASE WHEN length(" + column + ") > " + longest +
               " THEN substr(" + column + ", 1, " + std::to_string(length.longest - 3) + ") || '...' ELSE " + column +
               " END";
        where += (where.empty() ? "" : " OR ") + ("length(" + column + ") > " + longest);
        std::string condition = length_condition(length.table, length.column, server ? "" : "NEW.");
        within[length.table] += (within[length.table].empty() ? "" : " AND ") + condition;
        if (server)
            statements.push_back(std::string("ALTER TABLE ") + length.table + " ADD " +
                                 length_constraint(length.table, length.column) + " CHECK (" + condition + ")");
    }
    for (const auto &[table, cutting] : cut)
        statements.insert(statements.begin(), "UPDATE " + table + " SET " + cutting.first + " WHERE " + cutting.second);
    if (!server)
        for (const auto &[table, bounds] : within)
            statements.push_back("CREATE TRIGGER " + table + "_text_lengths BEFORE INSERT ON " + table + " WHEN NOT (" +
                                 bounds + ") BEGIN SELECT RAISE(ABORT, 'a text longer than its column takes'); END");
    return statements;
}

const std::vector<std::string> index_statements = {
    "CREATE INDEX runs_by_start ON runs (started_us, run_id)",
    "CREATE INDEX runs_by_serial ON runs (serial, started_us)",
};

// From schema version 2: the questions about one station.
const char station_index[] = "CREATE INDEX runs_by_station ON runs (station, started_us)";

// From schema version 5: the Pareto of pairs read in one pass of one index
// that holds each failure's run and verdict beside its pair, rather than
// two; it also finds the runs that failed a pair. It replaces the two of
// versions 3 to 5, by pair and run and by pair and verdict.
const char pair_index[] = "CREATE INDEX pair_failures_by_pair_run_verdict ON pair_failures (pair, run_id, verdict)";
const char *const pair_indexes_before_version_6[] = {"pair_failures_by_pair", "pair_failures_by_verdict"};

// From schema version 3: each run's place in the order the store took them,
// numbered under its one writer lock, so that a reader that has seen a number
// has seen every lower one, and the time it took them. Of the store, not of
// the run: no field. The runs before are numbered by their start, and taken
// when they ended: their recording was not kept.
std::vector<std::string> recording_of_version_4(bool runs_before)
{
    std::vector<std::string> statements = {
        "ALTER TABLE runs ADD COLUMN recorded BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE runs ADD COLUMN recorded_us BIGINT NOT NULL DEFAULT 0",
        "CREATE UNIQUE INDEX runs_by_recording ON runs (recorded)",
        "CREATE INDEX runs_by_recording_time ON runs (recorded_us)",
    };
    if (runs_before)
        statements.insert(statements.begin() + 2,
                          "UPDATE runs SET recorded = n.number, recorded_us = runs.started_us + runs.duration_us"
                          " FROM (SELECT run_id, ROW_NUMBER() OVER (ORDER BY started_us, run_id) AS number FROM runs) n"
                          " WHERE n.run_id = runs.run_id");
    return statements;
}

// From schema version 4: the card's part, revision and lot and the fixture,
// unknown for the runs before, and the fixtures' insertions counted on an
// index. A store of the first schema has the columns made with its tables.
const char *const columns_of_version_5[] = {"part", "part_revision", "lot", "fixture"};
const char fixture_index[] = "CREATE INDEX runs_by_fixture ON runs (fixture)";

// From schema version 1, whose runs all had a verdict: the results without
// one and their reason. A CHECK cannot be changed in SQLite, so both tables
// are made anew and filled from the old ones (the fields added since take
// their defaults), the failures' references following the runs' table as it
// is renamed.
std::vector<std::string> migration_from_version_1()
{
    std::string old_columns;
    for (const auto &field : run_fields)
        if (!has_default(field))
            old_columns += (old_columns.empty() ? "" : ", ") + std::string(field.column);
    std::vector<std::string> statements = table_statements("_new", false);
    statements.insert(statements.begin() + 1,
                      "INSERT INTO runs_new (" + old_columns + ") SELECT " + old_columns + " FROM runs");
    for (const char *statement :
         {"INSERT INTO pair_failures_new SELECT * FROM pair_failures", "DROP TABLE pair_failures", "DROP TABLE runs",
          "ALTER TABLE runs_new RENAME TO runs", "ALTER TABLE pair_failures_new RENAME TO pair_failures"})
        statements.push_back(statement);
    statements.insert(statements.end(), index_statements.begin(), index_statements.end());
    return statements;
}

// The fields that a run is read back from (the others are made from them),
// in the order of the field table, each with whether it is a text; found
// once for the million rows of an export.
const std::vector<std::pair<const run_field *, bool>> &read_back()
{
    static const std::vector<std::pair<const run_field *, bool>> fields = [] {
        std::vector<std::pair<const run_field *, bool>> found;
        for (const auto &field : run_fields)
            if (field.read)
                found.push_back({&field, is_text_field(field)});
        return found;
    }();
    return fields;
}

// Their columns for a SELECT: "r.run_id, r.serial, ..., ".
std::string read_columns()
{
    std::string columns;
    for (auto [field, text] : read_back())
        columns += "r." + std::string(field->column) + ", ";
    return columns;
}

// Where a column is among read_columns.
int read_column(std::string_view column)
{
    for (size_t i = 0; i < read_back().size(); ++i)
        if (read_back()[i].first->column == column)
            return int(i);
    throw store_error("no field " + std::string(column) + " is read back");
}

// A run from the first columns of a row, those of read_columns.
run_record run_from_row(const sql_row &row)
{
    run_record run;
    for (size_t column = 0; column < read_back().size(); ++column) {
        auto [field, text] = read_back()[column];
        field->read(run, text ? field_value(row.text(int(column))) : field_value(row.integer(int(column))));
    }
    return run;
}

// A run's failure, one to a row after read_columns, null where it has none.
const char failure_columns[] = "f.pair, f.direction, f.verdict, f.message, f.failed_passes";

// The failure of a row that has failure_columns after read_columns, if it
// has one, put in the order of its key among the run's: a server would
// otherwise sort the whole answer for it (run by run, but every row through
// a sort).
void add_failure(run_record &run, const sql_row &row)
{
    const int failure = int(read_back().size());
    if (row.is_null(failure))
        return;
    int pair = int(row.integer(failure));
    std::string_view direction = row.view(failure + 1);
    auto later = std::find_if(run.failures.begin(), run.failures.end(), [&](const pair_failure &f) {
        return f.pair > pair || (f.pair == pair && f.direction > direction);
    });
    run.failures.insert(later, {pair, std::string(direction), row.text(failure + 2), row.text(failure + 3),
                                passes_from_text(row.text(failure + 4))});
}

// Where a column is among those of the field table.
int field_index(std::string_view column)
{
    for (size_t i = 0; i < run_fields.size(); ++i)
        if (run_fields[i].column == column)
            return int(i);
    throw store_error("the field table has no " + std::string(column));
}

// The conditions of a filter, only those it sets, so that the database
// sees which index serves them when it plans the statement.
struct filter_conditions {
    std::vector<std::string> terms;
    std::vector<sql_value> values;

    // " WHERE ...", the join's condition first; "" when there is none.
    std::string where(const std::string &join = "") const
    {
        std::string text;
        for (const auto &term : terms)
            text += (text.empty() ? "" : " AND ") + term;
        if (!join.empty())
            text = join + (text.empty() ? "" : " AND " + text);
        return text.empty() ? "" : " WHERE " + text;
    }
};

filter_conditions conditions_of(const run_filter &filter)
{
    filter_conditions conditions;
    auto value = [&](sql_value given) {
        conditions.values.push_back(std::move(given));
        return "$" + std::to_string(conditions.values.size());
    };
    auto add = [&](const char *condition, sql_value given) { conditions.terms.push_back(condition + value(given)); };
    if (filter.since_us)
        add("r.started_us >= ", filter.since_us);
    if (filter.until_us)
        add("r.started_us < ", filter.until_us);
    if (!filter.station.empty())
        add("r.station = ", filter.station);
    if (!filter.serial.empty())
        add("r.serial = ", filter.serial);
    if (!filter.fixture.empty())
        add("r.fixture = ", filter.fixture);
    if (!filter.part.empty())
        add("r.part = ", filter.part);
    if (!filter.part_revision.empty())
        add("r.part_revision = ", filter.part_revision);
    if (!filter.lot.empty())
        add("r.lot = ", filter.lot);
    if (!filter.operator_name.empty())
        add("r.operator = ", filter.operator_name);
    if (filter.pair >= 0)
        conditions.terms.push_back("r.run_id IN (SELECT run_id FROM pair_failures WHERE pair = " +
                                   value(int64_t(filter.pair)) + ")");
    if (!filter.after_run_id.empty())
        conditions.terms.push_back("r.recorded > (SELECT a.recorded FROM runs a WHERE a.run_id = " +
                                   value(filter.after_run_id) + ")");
    // The times with the bounds of their recording numbers, which the
    // recording order's index serves.
    if (filter.recorded_since_us) {
        std::string since = value(filter.recorded_since_us);
        conditions.terms.push_back("r.recorded_us >= " + since +
                                   " AND r.recorded >= (SELECT MIN(a.recorded) FROM runs a WHERE a.recorded_us >= " +
                                   since + ")");
    }
    if (filter.recorded_until_us) {
        std::string until = value(filter.recorded_until_us);
        conditions.terms.push_back("r.recorded_us < " + until +
                                   " AND r.recorded <= (SELECT MAX(a.recorded) FROM runs a WHERE a.recorded_us < " +
                                   until + ")");
    }
    return conditions;
}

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

class sql_store : public results_store {
public:
    sql_store(std::unique_ptr<sql_connection> connection, const std::string &name, bool read_only)
        : db_(std::move(connection)), name_(name)
    {
        if (read_only) {
            check_version(stored_version());
            return;
        }
        // The version first: on a store in use, the one question asked
        // before a run is recorded.
        int64_t version = 0;
        try {
            version = stored_version();
        } catch (const store_error &) {
            // No table yet, or another writer has just made it.
            if (!db_->has_table("tarnovelix_schema"))
                writing([&] {
                    if (!db_->has_table("tarnovelix_schema"))
                        make_schema();
                });
            version = stored_version();
        }
        if (version >= 1 && version < schema_version) {
            writing([&] { upgrade(stored_version()); });
            version = stored_version();
        }
        check_version(version);
    }

    bool record(const run_record &run) override { return db_->insert_new(record_statements(run)); }

    // The batch sent last is stored while the next is read; the one read
    // before it is asked about just before it is sent, so that the answer
    // comes back while the server stores it and the statements of the next
    // batch are made meanwhile.
    long send_all(std::vector<run_record> runs) override { return send_next(&runs); }

    long finish_sending() override
    {
        long already_there = send_next(nullptr);
        return already_there + send_next(nullptr);
    }

    // A server stores a batch while the next is read and waits once a batch
    // for it: larger batches, which its array statements take whole, leave
    // it idle less often. A file's database gains nothing from them.
    size_t batch_runs() const override { return db_->binds_arrays() ? 2000 : 500; }

private:
    // A batch, its runs kept, and those of them not stored yet in statements.
    struct pending_batch {
        std::vector<run_record> runs;
        std::vector<sql_statement> statements;
        long already_there = 0;
    };

    // The stored runs of these ids, whole, to be compared with them.
    sql_statement stored_runs_question(const std::vector<run_record> &runs)
    {
        const std::string stored = "SELECT " + read_columns() + failure_columns +
                                   " FROM runs r LEFT JOIN pair_failures f ON f.run_id = r.run_id WHERE r.run_id";
        sql_statement question;
        if (db_->binds_arrays()) {
            array_column ids(false);
            for (const auto &run : runs)
                ids.add(run.run_id);
            return {stored + " = ANY(CAST($1 AS TEXT[]))", {ids.text()}};
        }
        std::string placeholders;
        for (const auto &run : runs) {
            question.parameters.push_back(run.run_id);
            placeholders += (placeholders.empty() ? "$" : ", $") + std::to_string(question.parameters.size());
        }
        question.sql = stored + " IN (" + placeholders + ")";
        return question;
    }

    // held: the runs of these ids stored already, and those sent before
    // them (stored = false), whose facts each run must have: a run_conflict
    // for the first that has others.
    pending_batch batch_of(std::vector<run_record> runs, std::map<std::string, std::pair<run_record, bool>> held,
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
            batch.statements = batch_statements(fresh);
        batch.runs = std::move(runs);  // the pointers into it stay valid
        return batch;
    }

    // Another writer took one of these runs since, or the store refuses
    // one of them: each on its own, to store the others and name that one.
    long each_on_its_own(const std::vector<run_record> &runs)
    {
        long already_there = 0;
        for (const auto &run : runs)
            if (!record(run))
                ++already_there;
        return already_there;
    }

    // next: the runs read since, null when there are none.
    long send_next(std::vector<run_record> *next)
    {
        std::optional<pending_batch> ready;
        std::optional<run_conflict> conflict;
        if (asked_) {
            std::map<std::string, std::pair<run_record, bool>> held;
            db_->read_answer([&](const sql_row &row) {
                std::string id = row.text(read_column("run_id"));
                auto there = held.find(id);
                if (there == held.end())
                    there = held.emplace(id, std::make_pair(run_from_row(row), true)).first;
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
            sql_statement question = stored_runs_question(*next);
            db_->send_question(question.sql, question.parameters);
            asked_ = std::move(*next);
        }
        if (ready && ready->statements.empty())
            already_there += ready->already_there;
        else if (ready) {
            db_->send_new(std::move(ready->statements));
            sent_ = std::move(ready);
        }
        return already_there;
    }

    long collected(const pending_batch &batch)
    {
        try {
            if (db_->collect_new())
                return batch.already_there;
        } catch (const store_error &e) {
            if (!e.refused())
                throw;
        }
        return each_on_its_own(batch.runs);
    }

    std::optional<std::vector<run_record>> asked_;  // read, the question of which of them are stored sent
    std::optional<pending_batch> sent_;              // its statements sent, their outcome not read

    // A run's row of the INSERT into runs, its values added to those of the
    // statement. Each value is bound at the place of its column but the
    // attempt: among the verdicts of the card (only those are its
    // attempts), counted by the database as the run is inserted, so that
    // the whole record is sent at once. recorded after the last run taken,
    // at its time (now) or later: in this order both rise, and a question
    // by either misses no late run. Numbered as the run is inserted, under
    // the writer lock, each on its index.
    static std::string run_row(const run_record &run, std::vector<sql_value> &values, const std::string &now)
    {
        bool numbered = !run.serial.empty() && has_verdict(run);
        std::vector<std::string> placeholders;
        for (const auto &field : run_fields) {
            if (std::string_view(field.column) == "attempt") {
                placeholders.emplace_back();
                continue;
            }
            values.push_back(field.value(run));
            placeholders.push_back("$" + std::to_string(values.size()));
        }
        auto bound = [&](const char *column) { return placeholders[size_t(field_index(column))]; };
        placeholders[size_t(field_index("attempt"))] =
            numbered ? "(SELECT COUNT(*) + 1 FROM runs WHERE serial = " + bound("serial") +
                           " AND attempt > 0 AND (started_us < " + bound("started_us") + " OR (started_us = " +
                           bound("started_us") + " AND run_id < " + bound("run_id") + ")))"
                     : "0";
        std::string row;
        for (const auto &placeholder : placeholders)
            row += (row.empty() ? "" : ", ") + placeholder;
        return "(" + row + ", (SELECT COALESCE(MAX(recorded), 0) + 1 FROM runs), (SELECT CASE WHEN last > " + now +
               " THEN last ELSE " + now + " END FROM (SELECT MAX(recorded_us) AS last FROM runs) l))";
    }

    // v's column of a field in a batch's rows: those of a run's fields but
    // the attempt, in their order, then earlier and place.
    static std::string v_column(const char *field)
    {
        int at = field_index(field);
        return "v.column" + std::to_string(at > field_index("attempt") ? at : at + 1);
    }
    static std::string v_earlier() { return "v.column" + std::to_string(run_fields.size()); }
    static std::string v_place() { return "v.column" + std::to_string(run_fields.size() + 1); }

    // The condition that stored run a comes before the batch's run of v,
    // or with after, after it.
    static std::string stored_before(const char *a, bool after = false)
    {
        std::string a_id = std::string(a) + ".run_id", a_start = std::string(a) + ".started_us";
        const char *than = after ? " > " : " < ";
        return "(" + a_start + than + v_column("started_us") + " OR (" + a_start + " = " + v_column("started_us") +
               " AND " + a_id + than + v_column("run_id") + "))";
    }

    // A batch's INSERT into runs from rows_as_v, which names v's rows
    // (column1, column2, ...). The attempt is counted as record() counts
    // it: the card's stored verdicts before it (stored_count), plus
    // earlier: 1 and the card's verdicts before the run among those
    // inserted with it or after it; 0 when the run is not numbered. The
    // last recording is looked up once, and each run recorded at place
    // after it.
    static std::string batch_insert(const std::string &rows_as_v, const std::string &stored_count,
                                    const std::string &with = "")
    {
        std::string select;
        for (const auto &field : run_fields)
            select += std::string_view(field.column) == "attempt"
                          ? "CASE WHEN " + v_earlier() + " > 0 THEN " + v_earlier() + " + " + stored_count +
                                " ELSE 0 END, "
                          : v_column(field.column) + ", ";
        return with + "INSERT INTO runs (" + run_columns() + ", recorded, recorded_us) SELECT " + select +
               "l.last + " + v_place() + ", l.now FROM " + rows_as_v + " CROSS JOIN (SELECT COALESCE(MAX(recorded),"
               " 0) AS last, CASE WHEN MAX(recorded_us) > $1 THEN MAX(recorded_us) ELSE $1 END AS now FROM runs) l";
    }

    static std::string failures_insert(const std::string &rows)
    {
        return "INSERT INTO pair_failures (run_id, pair, direction, verdict, message, failed_passes) VALUES " + rows;
    }

    // A failure's row of the INSERT into pair_failures, its values added to
    // those of the statement.
    static std::vector<sql_value> failure_values(const std::string &run_id, const pair_failure &failure)
    {
        return {run_id, int64_t(failure.pair), failure.direction, failure.verdict, failure.message,
                passes_text(failure.failing)};
    }

    static std::string failure_row(const std::string &run_id, const pair_failure &failure,
                                   std::vector<sql_value> &values)
    {
        std::string row;
        for (const sql_value &value : failure_values(run_id, failure)) {
            values.push_back(value);
            row += (row.empty() ? "($" : ", $") + std::to_string(values.size());
        }
        return row + ")";
    }

    std::vector<sql_statement> record_statements(const run_record &run)
    {
        std::vector<sql_value> values{wall_clock_us()};
        std::string row = run_row(run, values, "$1");
        std::vector<sql_statement> statements{
            {"INSERT INTO runs (" + run_columns() + ", recorded, recorded_us) VALUES " + row, values}};
        bool numbered = !run.serial.empty() && has_verdict(run);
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
        return statements;
    }

    // For each run of a batch, 1 and the card's verdicts before it that are
    // inserted in the same statement as it or a later one (statement_of
    // gives each run's), the others being stored by then; 0 when the run
    // is not numbered.
    static std::vector<int64_t> earlier_in_batch(const std::vector<const run_record *> &runs,
                                                 const std::vector<size_t> &statement_of)
    {
        std::map<std::string_view, std::vector<size_t>> of_card;
        for (size_t i = 0; i < runs.size(); ++i)
            if (!runs[i]->serial.empty() && has_verdict(*runs[i]))
                of_card[runs[i]->serial].push_back(i);
        std::vector<int64_t> earlier(runs.size(), 0);
        for (const auto &[serial, card] : of_card)
            for (size_t i : card) {
                ++earlier[i];
                for (size_t j : card)
                    if (statement_of[j] >= statement_of[i] &&
                        std::tie(runs[j]->started_us, runs[j]->run_id) < std::tie(runs[i]->started_us, runs[i]->run_id))
                        ++earlier[i];
            }
        return earlier;
    }

    // On a server that binds arrays, the same in two statements: the
    // renumbering with the runs, then their failures, each column of values
    // bound as one array, so that the server parses and binds a few values
    // for a batch, not thousands.
    std::vector<sql_statement> array_statements(const std::vector<const run_record *> &runs)
    {
        std::vector<sql_statement> statements;
        auto unnest = [](const std::vector<array_column> &columns, std::vector<sql_value> &values) {
            std::string arrays;
            for (const auto &column : columns) {
                values.push_back(column.text());
                arrays += (arrays.empty() ? "CAST($" : ", CAST($") + std::to_string(values.size()) + " AS " +
                          column.sql_type() + ")";
            }
            return "unnest(" + arrays + ")";
        };
        std::vector<int64_t> earlier = earlier_in_batch(runs, std::vector<size_t>(runs.size(), 0));
        std::vector<array_column> columns;
        for (const auto &field : run_fields)
            if (std::string_view(field.column) != "attempt")
                columns.emplace_back(!is_text_field(field));
        columns.emplace_back(true);  // earlier
        for (size_t i = 0; i < runs.size(); ++i) {
            size_t column = 0;
            for (const auto &field : run_fields)
                if (std::string_view(field.column) != "attempt")
                    columns[column++].add(field.value(*runs[i]));
            columns[column].add(earlier[i]);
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
        return statements;
    }

    // A batch of runs in a few statements, each of many rows: first the
    // stored runs of their cards that start after them renumbered, then the
    // runs, then their failures. Each statement's rows are a power of two
    // up to a bound, so that a connection prepares a few texts for a whole
    // import, and no statement binds more values than a database takes.
    std::vector<sql_statement> batch_statements(const std::vector<const run_record *> &runs)
    {
        if (db_->binds_arrays())
            return array_statements(runs);
        const size_t most_rows = 256;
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
            if (!run->serial.empty() && has_verdict(*run))
                numbered.push_back(run);
        std::vector<sql_statement> statements;
        each_statement(numbered.size(), [&](size_t first, size_t count) {
            sql_statement update;
            std::string rows, serials;
            for (size_t i = first; i < first + count; ++i) {
                for (const sql_value &value : std::vector<sql_value>{numbered[i]->serial, numbered[i]->started_us,
                                                                     numbered[i]->run_id})
                    update.parameters.push_back(value);
                size_t n = update.parameters.size();
                rows += (rows.empty() ? "($" : ", ($") + std::to_string(n - 2) + ", CAST($" + std::to_string(n - 1) +
                        " AS BIGINT), $" + std::to_string(n) + ")";
                serials += (serials.empty() ? "$" : ", $") + std::to_string(n - 2);
            }
            // Each stored run of these cards looked up on the serial's
            // index, whatever the size of the store when the plan was made;
            // then the runs of the batch before it counted.
            const std::string earlier = "(SELECT COUNT(*) FROM (VALUES " + rows + ") b WHERE b.column1 = runs.serial"
                                        " AND (runs.started_us > b.column2 OR (runs.started_us = b.column2 AND"
                                        " runs.run_id > b.column3)))";
            update.sql = "UPDATE runs SET attempt = attempt + " + earlier + " WHERE serial IN (" + serials +
                         ") AND attempt > 0 AND " + earlier + " > 0";
            statements.push_back(std::move(update));
        });
        // Which statement inserts each run.
        std::vector<size_t> statement_of(runs.size());
        each_statement(runs.size(), [&](size_t first, size_t count) {
            std::fill(statement_of.begin() + long(first), statement_of.begin() + long(first + count), first);
        });
        std::vector<int64_t> earlier = earlier_in_batch(runs, statement_of);
        each_statement(runs.size(), [&](size_t first, size_t count) {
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
                for (const auto &field : run_fields)
                    if (std::string_view(field.column) != "attempt")
                        bind(field.value(*runs[i]));
                bind(earlier[i]);
                bind(int64_t(i - first + 1));
                rows += (rows.empty() ? "" : ", ") + row + ")";
            }
            statements.push_back({batch_insert("(VALUES " + rows + ") v",
                                               "(SELECT COUNT(*) FROM runs a WHERE a.serial = " + v_column("serial") +
                                                   " AND a.attempt > 0 AND " + stored_before("a") + ")"),
                                  values});
        });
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
        return statements;
    }

public:
    void each_outcome(const run_filter &filter, bool with_failures,
                      const std::function<void(const run_outcome &)> &take, bool with_card_latest) override
    {
        // In the order of the serial's index, so that one card's runs come
        // together and no more than one card is ever held.
        filter_conditions chosen = conditions_of(filter);
        std::string sql = "SELECT r.serial, r.station, r.run_id, r.started_us, r.result, r.reason, r.attempt,"
                          " r.operator, r.part, r.part_revision, r.lot, r.fixture, r.pci_address, r.duration_us";
        // The card's latest verdict among all its runs, from the serial's
        // index: its attempts are numbered among its verdicts by start.
        const bool latest = with_card_latest && chooses_runs_of_cards(filter);
        if (latest)
            for (const char *column : {"MAX(l.attempt)", "MAX(l.result)", "MAX(l.started_us)"})
                sql += std::string(", CASE WHEN r.serial = '' THEN NULL ELSE (SELECT ") + column +
                       " FROM runs l WHERE l.serial = r.serial AND l.attempt = (SELECT MAX(m.attempt) FROM runs m"
                       " WHERE m.serial = r.serial)) END";
        const int failure = latest ? 17 : 14;
        sql += with_failures ? ", f.pair, f.direction, f.verdict FROM runs r"
                               " LEFT JOIN pair_failures f ON f.run_id = r.run_id"
                             : " FROM runs r";
        // A filter on another index: that index finds the runs and they
        // are sorted (the serial as an expression, which no index serves),
        // rather than every run walked in the serial's index.
        bool other_index = filter.serial.empty() &&
                           (filter.since_us || filter.until_us || !filter.station.empty() || filter.pair >= 0);
        sql += chosen.where() + (other_index ? " ORDER BY r.serial || '', r.started_us, r.run_id"
                                             : " ORDER BY r.serial, r.started_us, r.run_id");
        if (with_failures)
            sql += ", f.pair, f.direction";
        run_outcome run;
        // The whole store streams in the serial's index while the server
        // reads on, rather than sorted whole before its first row. Runs
        // chosen by values are sorted by the server, in parallel, in a plain
        // statement: the walk of a cursor planned for its first rows reads
        // the serial's index through for a few of them. The figures hold
        // no more than a card either way.
        auto ask = chosen.values.empty() ? &sql_connection::query_many : &sql_connection::query;
        (db_.get()->*ask)(sql, chosen.values, [&](const sql_row &row) {
            if (row.view(2) != run.run_id) {
                if (!run.run_id.empty())
                    take(run);
                run.serial.assign(row.view(0));
                run.station.assign(row.view(1));
                run.run_id.assign(row.view(2));
                run.started_us = row.integer(3);
                run.result = run_result::error;
                run_result_from_id(std::string(row.view(4)), &run.result);
                run.reason.assign(row.view(5));
                run.attempt = long(row.integer(6));
                run.operator_name.assign(row.view(7));
                run.part.assign(row.view(8));
                run.part_revision.assign(row.view(9));
                run.lot.assign(row.view(10));
                run.fixture.assign(row.view(11));
                run.pci_address.assign(row.view(12));
                run.duration_us = row.integer(13);
                run.card_verdicts = -1;
                if (latest) {
                    // A card without a verdict has no latest one.
                    run.card_verdicts = row.is_null(14) ? 0 : long(row.integer(14));
                    run.card_latest = run_result::error;
                    if (!row.is_null(15))
                        run_result_from_id(std::string(row.view(15)), &run.card_latest);
                    run.card_latest_us = row.is_null(16) ? 0 : row.integer(16);
                }
                run.failures.clear();
            }
            if (with_failures && !row.is_null(failure))
                run.failures.push_back({int(row.integer(failure)), row.text(failure + 1), row.text(failure + 2), "", {}});
        });
        if (!run.run_id.empty())
            take(run);
    }

    long count_runs(const run_filter &filter) override
    {
        long count = 0;
        filter_conditions chosen = conditions_of(filter);
        db_->query("SELECT COUNT(*) FROM runs r" + chosen.where(), chosen.values,
                   [&](const sql_row &row) { count = long(row.integer(0)); });
        return count;
    }

    std::vector<pair_failure_count> pair_failures(const run_filter &filter) override
    {
        // Joined with the runs only when the runs are chosen: the join
        // doubles the time of a question about all of them. The chosen
        // runs come first (SQLite takes CROSS JOIN as that order) and their
        // failures by key, rather than every failure looked up in the runs.
        filter_conditions chosen = conditions_of(filter);
        const std::string failures_of_filter =
            chosen.terms.empty() ? std::string(" FROM pair_failures f")
                                 : " FROM runs r CROSS JOIN pair_failures f" + chosen.where("f.run_id = r.run_id");
        // One pass in the order of the pair's index, which holds the rest:
        // a run fails a pair at most once in each direction, and both of
        // those failures come together.
        std::vector<pair_failure_count> found;
        std::vector<std::pair<std::string, long>> verdicts;  // of the pair last read: a few
        std::string last_run;
        auto finish_pair = [&] {
            for (auto &[verdict, count] : verdicts)
                found.back().verdicts[std::move(verdict)] = count;
            verdicts.clear();
        };
        db_->query("SELECT f.pair, f.run_id, f.verdict" + failures_of_filter + " ORDER BY f.pair, f.run_id",
                   chosen.values, [&](const sql_row &row) {
                       int pair = int(row.integer(0));
                       if (found.empty() || found.back().pair != pair) {
                           if (!found.empty())
                               finish_pair();
                           found.push_back({pair, 0, 0, {}});
                       }
                       std::string_view run = row.view(1), verdict = row.view(2);
                       if (found.back().failed_runs == 0 || run != last_run) {
                           ++found.back().failed_runs;
                           last_run.assign(run);
                       }
                       auto given = std::find_if(verdicts.begin(), verdicts.end(),
                                                 [&](const auto &kind) { return kind.first == verdict; });
                       if (given == verdicts.end())
                           verdicts.emplace_back(std::string(verdict), 1);
                       else
                           ++given->second;
                   });
        if (!found.empty())
            finish_pair();
        return found;
    }

    std::vector<fixture_use> fixtures(const run_filter &filter) override
    {
        std::vector<fixture_use> found;
        filter_conditions chosen = conditions_of(filter);
        db_->query("SELECT r.fixture, COUNT(*), COUNT(DISTINCT NULLIF(r.serial, '')),"
                   " SUM(CASE WHEN r.result = 'fail' THEN 1 ELSE 0 END) FROM runs r" +
                       chosen.where() + " GROUP BY r.fixture ORDER BY r.fixture",
                   chosen.values, [&](const sql_row &row) {
                       found.push_back({row.text(0), long(row.integer(1)), long(row.integer(2)),
                                        long(row.integer(3))});
                   });
        return found;
    }

    void each_run(const run_filter &filter, const std::function<void(const run_record &)> &take,
                  run_order order) override
    {
        if (!filter.after_run_id.empty()) {
            bool stored = false;
            db_->query("SELECT 1 FROM runs WHERE run_id = $1", {filter.after_run_id},
                       [&](const sql_row &) { stored = true; });
            if (!stored)
                throw store_error(name_ + " has no run " + filter.after_run_id);
        }
        // One pass over the runs in the order of an index, each run's
        // failures beside it: no sort of the store, and no more than one run
        // in memory.
        filter_conditions chosen = conditions_of(filter);
        const int id = read_column("run_id");
        run_record run;
        db_->query_many("SELECT " + read_columns() + failure_columns +
                       " FROM runs r LEFT JOIN pair_failures f ON f.run_id = r.run_id" + chosen.where() +
                       (order == run_order::recorded ? " ORDER BY r.recorded" : " ORDER BY r.started_us, r.run_id"),
                   chosen.values, [&](const sql_row &row) {
                       if (row.view(id) != run.run_id) {
                           if (!run.run_id.empty())
                               take(run);
                           run = run_from_row(row);
                       }
                       add_failure(run, row);
                   });
        if (!run.run_id.empty())
            take(run);
    }

private:
    template <typename work> void writing(work &&body)
    {
        write_transaction transaction(*db_);
        body();
        transaction.commit();
    }

    void check_version(int64_t version) const
    {
        if (version > schema_version)
            throw store_error(name_ + " has records of schema version " + std::to_string(version) +
                              ", newer than this program's " + std::to_string(schema_version) +
                              ": left untouched; use a newer tarnovelix-qc");
        if (version < 1)
            throw store_error(name_ + " has no schema version: not a store of tarnovelix-qc");
        // Bringing a store up to date writes it: a reader leaves that to the
        // programs that may write.
        if (version < schema_version)
            throw store_error(name_ + " has records of schema version " + std::to_string(version) +
                              ", older than this program's " + std::to_string(schema_version) +
                              ", and is only read here; any other command of tarnovelix-results brings it up "
                              "to date");
    }

    int64_t stored_version()
    {
        int64_t version = 0;
        db_->query("SELECT MAX(version) FROM tarnovelix_schema", {},
                   [&](const sql_row &row) { version = row.integer(0); });
        return version;
    }

    // In the writer's transaction: another program may have upgraded the
    // store since it was first looked at.
    void upgrade(int64_t version)
    {
        if (version == 1)
            for (const auto &statement : migration_from_version_1())
                db_->execute(statement);
        if (version >= 1 && version <= 2)
            db_->execute(station_index);
        if (version >= 1 && version <= 3)
            for (const auto &statement : recording_of_version_4(true))
                db_->execute(statement);
        if (version >= 2 && version <= 4)
            for (const char *column : columns_of_version_5)
                db_->execute(std::string("ALTER TABLE runs ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT ''");
        if (version >= 1 && version <= 4)
            db_->execute(fixture_index);
        if (version >= 3 && version <= 5)
            for (const char *index : pair_indexes_before_version_6)
                db_->execute(std::string("DROP INDEX ") + index);
        if (version >= 1 && version <= 5)
            db_->execute(pair_index);
        if (version >= 1 && version <= 6)
            for (const auto &statement : text_bounds_of_version_7(db_->adds_checks()))
                db_->execute(statement);
        db_->execute("UPDATE tarnovelix_schema SET version = $1", {int64_t(schema_version)});
    }

    void make_schema()
    {
        db_->execute("CREATE TABLE tarnovelix_schema (version INTEGER NOT NULL)");
        for (const auto &statement : table_statements(""))
            db_->execute(statement, {});
        for (const auto &statements : {index_statements, recording_of_version_4(false)})
            for (const auto &statement : statements)
                db_->execute(statement, {});
        for (const char *statement : {station_index, fixture_index, pair_index})
            db_->execute(statement, {});
        db_->execute("INSERT INTO tarnovelix_schema (version) VALUES ($1)", {int64_t(schema_version)});
    }

    std::unique_ptr<sql_connection> db_;
    std::string name_;
};

} // namespace

std::vector<run_record> results_store::runs(const run_filter &filter)
{
    std::vector<run_record> found;
    each_run(filter, [&](const run_record &run) { found.push_back(run); });
    return found;
}

bool chooses_runs_of_cards(const run_filter &filter)
{
    return filter.since_us || filter.until_us || !filter.station.empty() || filter.pair >= 0 ||
           !filter.fixture.empty() || !filter.part.empty() || !filter.part_revision.empty() || !filter.lot.empty() ||
           !filter.operator_name.empty() || !filter.after_run_id.empty() || filter.recorded_since_us ||
           filter.recorded_until_us;
}

std::unique_ptr<results_store> make_sql_store(std::unique_ptr<sql_connection> connection, const std::string &name,
                                              bool read_only)
{
    // Before the first run is recorded, a reader finds no tables: no runs.
    if (read_only && !connection->has_table("tarnovelix_schema"))
        return open_sqlite_store(":memory:");
    return std::make_unique<sql_store>(std::move(connection), name, read_only);
}

std::unique_ptr<results_store> open_chosen_store(const store_choice &chosen, give_up_time give_up_at, store_use use)
{
    if (chosen.url.empty())
        throw store_error(chosen.missing);
    if (chosen.url == default_store_url())
        data_directory(true);
    return open_store(chosen.url, give_up_at, use);
}

bool sqlite_store_missing(const std::string &url)
{
    return url.rfind("sqlite:", 0) == 0 && access(url.c_str() + strlen("sqlite:"), F_OK) != 0 && errno == ENOENT;
}

std::unique_ptr<results_store> open_store(const std::string &url, give_up_time give_up_at, store_use use)
{
    if (use == store_use::serving && sqlite_store_missing(url))
        return open_sqlite_store(":memory:");
    if (url.rfind("sqlite:", 0) == 0)
        return only_reads(use) ? open_sqlite_reader(url.substr(7), give_up_at)
                                 : open_sqlite_store(url.substr(7), give_up_at);
    return open_postgresql_store(url, give_up_at, use);
}
