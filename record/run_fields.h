// The fields of a run, each once: the store's schema, its INSERT and SELECT,
// the CSV export, the run's JSON and the card's facts in the check's reports
// are all made from this table, so that a new field is one more entry.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "record/run_record.h"

// A field as stored and in the run's JSON: a whole number or a text.
typedef std::variant<int64_t, std::string> field_value;

struct run_field {
    const char *column;       // in the store, and its key in the run's JSON
    const char *sql_type;     // its declaration in the store's schema; "TEXT..." or a whole number's
    const char *json_object;  // the object of the run's JSON it stands in; "" at the top
    field_value (*value)(const run_record &run);
    void (*read)(run_record &run, const field_value &value);  // null: made from other fields, never read back
    const char *csv_column;   // its header in the CSV; null: left out of it
    std::string (*text)(const run_record &run);  // in the CSV and the reports; null: the value as it is
};

extern const std::vector<run_field> run_fields;

// Whether the field's value is a text, else a whole number.
bool is_text_field(const run_field &field);
// A field added to the store after its first schema, with the value that
// the runs recorded before it take; a record made before it may lack it.
bool has_default(const run_field &field);
// As the CSV and the reports give it.
std::string field_text(const run_field &field, const run_record &run);

// The card's identity as name and text ("vendor_id", "1234"), in the table's order.
std::vector<std::pair<std::string, std::string>> card_facts(const card_identity &card);
