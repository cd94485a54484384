// The fields of a run, each once: the store's schema, its INSERT and SELECT,
// the CSV export, the run's JSON (the reports', the export's and the spool's)
// are all made from this table, so that a new field is one more entry.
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

struct run_field {
    const char *column;       // in the store, and its key in the spool's JSON
    const char *sql_type;     // its declaration in the store's schema; "TEXT..." or a whole number's
    const char *json_key;     // in the run's JSON that leaves the station
    const char *json_object;  // the object of the run's JSON it stands in; "" at the top
    json_form json;
    field_value (*value)(const run_record &run);
    void (*read)(run_record &run, const field_value &value);  // null: made from other fields, never read back
    const char *csv_column;   // its header in the CSV; null: left out of it
    std::string (*text)(const run_record &run);  // in the CSV and the reports; null: the value as it is
    field_value (*from_text)(const std::string &text);  // text back to the value; null where text is
};

extern const std::vector<run_field> run_fields;

// Whether the field's value is a text, else a whole number.
bool is_text_field(const run_field &field);
// A field added to the store after its first schema, with the value that
// the runs recorded before it take; a record made before it may lack it.
bool has_default(const run_field &field);
// As the CSV and the reports give it.
std::string field_text(const run_field &field, const run_record &run);
