// The runs' rows, their failures' and their settle times', as the store's statements read and
// write them, from the field table: the columns, a run made from a row, and
// the pieces of the statements that insert many runs at once, which every
// back end's batches share.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "record/run_fields.h"
#include "record/run_record.h"
#include "results/sql_connection.h"

// The columns of the runs as the field table has them: "run_id, serial, ...".
std::string run_columns();

// The columns of an INSERT into runs: run_columns, then what the store
// keeps of the run itself: how many failures it was recorded with, and
// its recording's number and time.
std::string stored_columns();

// Where a column is among those of the field table.
int field_index(std::string_view column);
// Where the field that the store counts (the attempt) is among them.
int counted_index();

// The fields that a run is read back from (the others are made from them),
// in the order of the field table, each with whether it is a text; found
// once for the million rows of an export.
const std::vector<std::pair<const run_field *, bool>> &read_back();
// Their columns for a SELECT: "r.run_id, r.serial, ..., ".
std::string read_columns();
// Where a column is among read_columns.
int read_column(std::string_view column);
// A run from the first columns of a row, those of read_columns.
run_record run_from_row(const sql_row &row);

// A run's failure, one to a row after read_columns, null where it has none,
// then its settle times, the same on each of its rows; and the tables they
// come from: " FROM runs r LEFT JOIN ...".
extern const char failure_columns[];
std::string runs_with_failures();
// The condition of a LEFT JOIN of run r's failures f: its key, read only
// for a run recorded with failures.
extern const char failures_of_r[];
// A run from a row of read_columns and failure_columns, with its settle
// times but none of its failures.
run_record run_and_times_from_row(const sql_row &row);
// The failure of a row that has failure_columns after read_columns, if it
// has one, put in the order of its key among the run's.
void add_failure(run_record &run, const sql_row &row);
// The stored runs whose run_id the condition that follows chooses, whole,
// each failure a row: "SELECT ... WHERE r.run_id".
std::string stored_runs_where_id();

// A failure's values, in the order of the columns of failures_insert.
std::vector<sql_value> failure_values(const std::string &run_id, const pair_failure &failure);
// A failure's row of the INSERT into pair_failures, its values added to
// those of the statement.
std::string failure_row(const std::string &run_id, const pair_failure &failure, std::vector<sql_value> &values);
// "INSERT INTO pair_failures (...) VALUES " and the rows.
std::string failures_insert(const std::string &rows);

// A run's row of the INSERT into run_settle_times, its values added to
// those of the statement; "INSERT INTO run_settle_times (...) VALUES " and
// the rows. A run without settle times has no row.
std::string settle_times_row(const run_record &run, std::vector<sql_value> &values);
std::string settle_times_insert(const std::string &rows);

// A run is numbered (its attempt counted) when it names its card and has a verdict.
bool is_numbered(const run_record &run);

// In a batch, v's column of a field in the batch's rows: those of a run's
// fields but the attempt, in their order, then earlier, the run's count of
// failures and place.
std::string v_column(const char *field);
std::string v_earlier();
std::string v_failure_rows();
std::string v_place();
// The condition that stored run a comes before the batch's run of v, or
// with after, after it.
std::string stored_before(const char *a, bool after = false);
// A batch's INSERT into runs from rows_as_v, which names v's rows
// (column1, column2, ...). The attempt is counted as one run's insert
// counts it: the card's stored verdicts before it (stored_count), plus
// earlier: 1 and the card's verdicts before the run among those inserted
// with it or after it; 0 when the run is not numbered. The last recording
// is looked up once, and each run recorded at place after it; $1 is now.
std::string batch_insert(const std::string &rows_as_v, const std::string &stored_count, const std::string &with = "");
// For each run of a batch, 1 and the card's verdicts before it that are
// inserted in the same statement as it or a later one (statement_of gives
// each run's), the others being stored by then; 0 when the run is not
// numbered.
std::vector<int64_t> earlier_in_batch(const std::vector<const run_record *> &runs,
                                      const std::vector<size_t> &statement_of);
