#include "results/store_schema.h"

#include <map>
#include <vector>

#include "record/run_fields.h"
#include "results/kept_tallies.h"
#include "results/sql_watch.h"
#include "results/store.h"

namespace {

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

// From schema version 9: each run's settle times, a row a run (none for
// the runs recorded before the check measured them) in the form of
// settle_times_text: they are written and read together, and each figure of
// them is worked out by the program, not the database.
const char settle_table[] = "CREATE TABLE run_settle_times (run_id TEXT PRIMARY KEY REFERENCES runs (run_id),"
                            " times TEXT NOT NULL)";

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

// From schema version 11: a part's latest passes, newest first, whose
// settle times set the limit of its next card.
const char part_index[] = "CREATE INDEX runs_by_part_result ON runs (part, result, started_us, run_id)";

// From schema version 13: how many failures each run was recorded with,
// in the statement that inserts the run, so that a question reads the
// failures' index only for the runs that have some (at a million runs that
// index is far larger than the database's cache, and most runs pass). The
// runs before take theirs from their failures: one pass over the failures'
// key and one update of each run that has any, not a lookup for every run,
// well within the silence a server may keep on a statement.
const char failure_rows_column[] = "ALTER TABLE runs ADD COLUMN failure_rows BIGINT NOT NULL DEFAULT 0";
const char failure_rows_of_runs_before[] =
    "UPDATE runs SET failure_rows = c.failures FROM (SELECT run_id, COUNT(*) AS failures FROM pair_failures"
    " GROUP BY run_id) c WHERE runs.run_id = c.run_id";

// From schema version 4: the card's part, revision and lot and the fixture,
// unknown for the runs before, and the fixtures' insertions counted on an
// index. A store of the first schema has the columns made with its tables.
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

// The schema of one store, as one connection finds it.
class store_schema {
public:
    store_schema(sql_connection &db, const store_dialect &dialect, const std::string &name)
        : db_(db), dialect_(dialect), name_(name)
    {
    }

    void open(bool read_only)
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
            if (!db_.has_table("tarnovelix_schema"))
                writing([&] {
                    if (!db_.has_table("tarnovelix_schema"))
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

private:
    template <typename work> void writing(work &&body)
    {
        write_transaction transaction(db_);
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
        db_.query("SELECT MAX(version) FROM tarnovelix_schema", {},
                   [&](const sql_row &row) { version = row.integer(0); });
        return version;
    }

    // In the writer's transaction: another program may have upgraded the
    // store since it was first looked at.
    void upgrade(int64_t version)
    {
        if (version == 1)
            for (const auto &statement : migration_from_version_1())
                db_.execute(statement);
        if (version >= 1 && version <= 2)
            db_.execute(station_index);
        if (version >= 1 && version <= 3)
            for (const auto &statement : recording_of_version_4(true))
                db_.execute(statement);
        if (version >= 2 && version <= 4)
            for (const auto &field : run_fields)
                if (field.since_schema == 5)
                    db_.execute(std::string("ALTER TABLE runs ADD COLUMN ") + field.column + " " + field.sql_type);
        if (version >= 1 && version <= 4)
            db_.execute(fixture_index);
        if (version >= 3 && version <= 5)
            for (const char *index : pair_indexes_before_version_6)
                db_.execute(std::string("DROP INDEX ") + index);
        if (version >= 1 && version <= 5)
            db_.execute(pair_index);
        if (version >= 1 && version <= 6)
            for (const auto &statement : text_bounds_of_version_7(dialect_.adds_checks()))
                db_.execute(statement);
        if (version >= 1 && version <= 7)
            db_.execute(station_states_table);
        if (version >= 1 && version <= 8)
            db_.execute(settle_table);
        if (version >= 1 && version <= 10)
            db_.execute(part_index);
        if (version >= 1 && version <= 11) {
            make_kept_tallies();
            // Tallied by the writers that follow, a bounded transaction at
            // a time; until the last, the figures are worked out of the runs.
            db_.execute(kept_pending_of_every_card);
        }
        if (version >= 1 && version <= 12)
            for (const char *statement : {failure_rows_column, failure_rows_of_runs_before})
                db_.execute(statement);
        db_.execute("UPDATE tarnovelix_schema SET version = $1", {int64_t(schema_version)});
    }

    void make_kept_tallies()
    {
        for (const char *statement : kept_tally_tables)
            db_.execute(statement);
        db_.execute(kept_pending_table);
        for (const auto &statement : dialect_.kept_pending_triggers())
            db_.execute(statement);
    }

    void make_schema()
    {
        db_.execute("CREATE TABLE tarnovelix_schema (version INTEGER NOT NULL)");
        for (const auto &statement : table_statements(""))
            db_.execute(statement, {});
        for (const auto &statements : {index_statements, recording_of_version_4(false)})
            for (const auto &statement : statements)
                db_.execute(statement, {});
        for (const char *statement : {station_index, fixture_index, pair_index, station_states_table, settle_table,
                                       part_index, failure_rows_column})
            db_.execute(statement, {});
        make_kept_tallies();
        db_.execute("INSERT INTO tarnovelix_schema (version) VALUES ($1)", {int64_t(schema_version)});
    }
    sql_connection &db_;
    const store_dialect &dialect_;
    std::string name_;
};

} // namespace

void open_schema(sql_connection &db, const store_dialect &dialect, const std::string &name, bool read_only)
{
    store_schema(db, dialect, name).open(read_only);
}
