/*
 * Turns runs into SQL and rows back into runs, the run columns and their places taken from the
 * order of run_fields. For reading, stored_runs_where_id lays out the columns,
 * run_and_times_from_row makes the run and add_failure adds the row's failure. For writing, a
 * dialect gives its rows as v, with the counts of earlier_in_batch among them, and batch_insert
 * selects from v. Lists that mirror each other must change together, or values land in the wrong
 * column.
 */
#include "results/run_rows.h"

#include <algorithm>
#include <stdexcept>
#include <map>
#include <tuple>

#include "record/pass_range.h"
#include "record/settle_time.h"
#include "results/store_error.h"

std::string run_columns()
{
    std::string columns;
    for (const auto &field : run_fields)
        columns += (columns.empty() ? "" : ", ") + std::string(field.column);
    return columns;
}

int field_index(std::string_view column)
{
    for (size_t i = 0; i < run_fields.size(); ++i)
        if (run_fields[i].column == column)
            return int(i);
    throw store_error("the field table has no " + std::string(column));
}

int counted_index()
{
    for (size_t i = 0; i < run_fields.size(); ++i)
        if (run_fields[i].counted)
            return int(i);
    throw store_error("the field table counts no field");
}

// Each field that can be read, with whether it is text. A place in this list is also the column's
// index in an answer, as read_columns and run_from_row walk the same list.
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

// Ends in a comma, so another column has to follow.
std::string read_columns()
{
    std::string columns;
    for (auto [field, text] : read_back())
        columns += "r." + std::string(field->column) + ", ";
    return columns;
}

int read_column(std::string_view column)
{
    for (size_t i = 0; i < read_back().size(); ++i)
        if (read_back()[i].first->column == column)
            return int(i);
    throw store_error("no field " + std::string(column) + " is read back");
}

run_record run_from_row(const sql_row &row)
{
    run_record run;
    for (size_t column = 0; column < read_back().size(); ++column) {
        auto [field, text] = read_back()[column];
        field->read(run, text ? field_value(row.text(int(column))) : field_value(row.integer(int(column))));
    }
    return run;
}

std::string stored_columns() { return run_columns() + ", failure_rows, recorded, recorded_us"; }

// No key at all for a run recorded without failures: the database then
// skips the lookup, where a separate condition on failure_rows would be
// tested only after the index had been read.
const char failures_of_r[] = "f.run_id = CASE WHEN r.failure_rows > 0 THEN r.run_id END";

// Read by place after the read_back columns: were there 12 of those, the pair would be at 12 and
// the times at 17.
const char failure_columns[] = "f.pair, f.direction, f.verdict, f.message, f.failed_passes, s.times";
// The left joins keep a run without failures, as a row whose pair is null; a run with three
// failures comes as three rows, its times repeated in each.
std::string runs_with_failures()
{
    return std::string(" FROM runs r LEFT JOIN pair_failures f ON ") + failures_of_r +
           " LEFT JOIN run_settle_times s ON s.run_id = r.run_id";
}

run_record run_and_times_from_row(const sql_row &row)
{
    run_record run = run_from_row(row);
    const int times = int(read_back().size()) + 5;
    if (!row.is_null(times)) {
        try {
            run.settle_times = settle_times_from_text(row.text(times));
        } catch (const std::invalid_argument &e) {
            throw store_error("run " + run.run_id + ": " + e.what());
        }
    }
    return run;
}

// In the order of its key among the run's: a server would otherwise sort the
// whole answer for it (run by run, but every row through a sort).
void add_failure(run_record &run, const sql_row &row)
{
    const int failure = int(read_back().size());
    if (row.is_null(failure))
        return;
    int pair = int(row.integer(failure));
    std::string_view direction = row.view(failure + 1);
    // Finds the first failure with a greater key, or the end: with pairs 3 and 7 held as
    // lower_to_upper, pair 3 as upper_to_lower goes between them.
    auto later = std::find_if(run.failures.begin(), run.failures.end(), [&](const pair_failure &f) {
        return f.pair > pair || (f.pair == pair && f.direction > direction);
    });
    run.failures.insert(later, {pair, std::string(direction), row.text(failure + 2), row.text(failure + 3),
                                passes_from_text(row.text(failure + 4))});
}

// Stops after the column's name: the caller adds the comparison.
std::string stored_runs_where_id()
{
    return "SELECT " + read_columns() + failure_columns + runs_with_failures() + " WHERE r.run_id";
}

std::vector<sql_value> failure_values(const std::string &run_id, const pair_failure &failure)
{
    return {run_id, int64_t(failure.pair), failure.direction, failure.verdict, failure.message,
            passes_text(failure.failing)};
}

// Placeholders follow the size of values, so rows can share one parameter list: after 6 values the
// next row is $7 to $12.
std::string failure_row(const std::string &run_id, const pair_failure &failure, std::vector<sql_value> &values)
{
    std::string row;
    for (const sql_value &value : failure_values(run_id, failure)) {
        values.push_back(value);
        row += (row.empty() ? "($" : ", $") + std::to_string(values.size());
    }
    return row + ")";
}

std::string failures_insert(const std::string &rows)
{
    return "INSERT INTO pair_failures (run_id, pair, direction, verdict, message, failed_passes) VALUES " + rows;
}

std::string settle_times_row(const run_record &run, std::vector<sql_value> &values)
{
    values.push_back(run.run_id);
    values.push_back(settle_times_text(run.settle_times));
    return "($" + std::to_string(values.size() - 1) + ", $" + std::to_string(values.size()) + ")";
}

std::string settle_times_insert(const std::string &rows)
{
    return "INSERT INTO run_settle_times (run_id, times) VALUES " + rows;
}

bool is_numbered(const run_record &run) { return !run.serial.empty() && has_verdict(run); }

// v leaves out the counted field, and its names count from 1: with the counted field at 3, field 2
// is column3 and field 4 is column4. Not to be asked for the counted field, which would get a
// neighbour's column.
std::string v_column(const char *field)
{
    int at = field_index(field);
    return "v.column" + std::to_string(at > counted_index() ? at : at + 1);
}
// These three follow the fields: with 10 fields, one of them counted, they are column10, column11
// and column12.
std::string v_earlier() { return "v.column" + std::to_string(run_fields.size()); }
std::string v_failure_rows() { return "v.column" + std::to_string(run_fields.size() + 1); }
std::string v_place() { return "v.column" + std::to_string(run_fields.size() + 2); }

// By start, then by id where the starts are equal, the order earlier_in_batch uses too; a run is
// neither before nor after itself.
std::string stored_before(const char *a, bool after)
{
    std::string a_id = std::string(a) + ".run_id", a_start = std::string(a) + ".started_us";
    const char *than = after ? " > " : " < ";
    return "(" + a_start + than + v_column("started_us") + " OR (" + a_start + " = " + v_column("started_us") +
           " AND " + a_id + than + v_column("run_id") + "))";
}

// The last recording's number and time, the time no earlier than $1 (now).
// Each maximum is a question of its own, which the recording's indexes
// answer at once: asked together, SQLite reads every run.
static std::string last_recording()
{
    const std::string last_us = "(SELECT MAX(recorded_us) FROM runs)";
    // In an empty table the maximum is null, the comparison does not hold and $1 stands. A last
    // time of 1000 with $1 at 900 gives 1000.
    return "COALESCE((SELECT MAX(recorded) FROM runs), 0) AS last, CASE WHEN " + last_us + " > $1 THEN " + last_us +
           " ELSE $1 END AS now";
}

// Needs the present time as $1. After recording number 40, places 1 to 3 become 41 to 43, with one
// time for all. An earlier of 2 and a stored count of 3 make attempt 5; an earlier of 0 leaves
// attempt 0.
std::string batch_insert(const std::string &rows_as_v, const std::string &stored_count, const std::string &with)
{
    std::string select;
    for (const auto &field : run_fields)
        select += field.counted
                      ? "CASE WHEN " + v_earlier() + " > 0 THEN " + v_earlier() + " + " + stored_count +
                            " ELSE 0 END, "
                      : v_column(field.column) + ", ";
    return with + "INSERT INTO runs (" + stored_columns() + ") SELECT " + select + v_failure_rows() + ", l.last + " +
           v_place() + ", l.now FROM " + rows_as_v + " CROSS JOIN (SELECT " + last_recording() + ") l";
}

// Counts the run itself, so a card's first is 1, and 0 marks a run that takes no number.
std::vector<int64_t> earlier_in_batch(const std::vector<const run_record *> &runs,
                                      const std::vector<size_t> &statement_of)
{
    std::map<std::string_view, std::vector<size_t>> of_card;
    for (size_t i = 0; i < runs.size(); ++i)
        if (is_numbered(*runs[i]))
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
