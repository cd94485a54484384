// The fields of a run, each once: the store's schema, its INSERT and SELECT,
// the CSV export, the run's JSON (the reports', the export's and the spool's)
// and the keys that an import takes are all made from this table, so that a
// new field is one more entry.
#pragma once

#include <stdint.h>

#include <string>
#include <variant>
#include <vector>

#include "record/run_record.h"

// A field as stored and in the run's JSON: a whole number or a text.
typedef std::variant<int64_t, std::string> field_value;

// How the run's JSON that leaves the station (the reports, the export)
// gives a field; the spool keeps the stored value under the column's name.
enum class json_form {
    stored,         // the value as the store has it
    text,           // as the CSV gives it (hexadecimal IDs, PASS or FAIL), read back with from_text
    seconds,        // microseconds as a number of seconds
    null_if_unset,  // the value, or null for an empty text or a zero
};

// What a field's value is.
enum class field_kind { text, whole_number };

// Each row names its members (run_fields.cpp); those it leaves out take
// the defaults here.
struct run_field {
    const char *column;    // in the store, and its key in the spool's JSON
    field_kind kind;
    const char *sql_type;  // its declaration in the store's schema
    // The schema version that added it; from the second on, its SQL type
    // gives the value that the runs recorded before take, and a record made
    // before it may lack it.
    int since_schema = 1;
    // Counted by the store as it takes the run (the attempt: among the
    // card's verdicts by start), never bound from the run given.
    bool counted = false;
    const char *json_key = nullptr;  // in the run's JSON that leaves the station
    const char *json_object = "";    // the object of the run's JSON it stands in; "" at the top
    json_form json = json_form::stored;
    field_value (*value)(const run_record &run) = nullptr;
    void (*read)(run_record &run, const field_value &value) = nullptr;  // null: made from other fields, never read back
    const char *csv_column = nullptr;               // its header in the CSV; null: left out of it
    std::string (*text)(const run_record &run) = nullptr;  // in the CSV and the reports; null: the value as it is
    field_value (*from_text)(const std::string &text) = nullptr;  // text back to the value; null where text is
};

extern const std::vector<run_field> run_fields;

// Whether the field's value is a text, else a whole number.
inline bool is_text_field(const run_field &field) { return field.kind == field_kind::text; }
// A field added to the store after its first schema.
inline bool has_default(const run_field &field) { return field.since_schema > 1; }
// As the CSV and the reports give it.
std::string field_text(const run_field &field, const run_record &run);

// The longest text of each text column of the store, in characters (a
// code point of UTF-8 each): what one run costs a page, a table or the
// store stays bounded. The store's schema states them, an import refuses a
// run past them, and the check keeps within them.
struct text_length {
    const char *table;  // "runs" or "pair_failures"
    const char *column;
    long longest;
};
extern const std::vector<text_length> text_lengths;
// Of a serial, an operator, a station and the work order's names.
const long longest_name = 64;

// The longest text of that column; 0 for one that has no bound.
long longest_text(const char *table, const char *column);
// The characters of text as longest_text counts them.
long text_characters(const std::string &text);
// text cut to at most longest characters, "..." at the end where it was cut.
std::string cut_to_length(const std::string &text, long longest);
// The first text of the run, by its column ("reason", "failures.message"),
// that is longer than its column takes, and its bound; "" when none is.
std::string overlong_text(const run_record &run, long *longest);
