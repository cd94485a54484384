/*
 * Turns a run_record into JSON and back by walking run_fields, in two forms: one keyed by json_key
 * with values shaped by json_form, the other keyed by column with values as they are. Failures and
 * settle times are added after that walk as arrays, through code that both forms share, so a
 * change to their keys changes both. The readers start from a fresh run_record and leave a field
 * without a read function at what it holds there. same_run compares the members first and falls
 * back on the text of the first form.
 */
#include "record/run_json.h"

#include <math.h>

#include <algorithm>
#include <string_view>

#include "record/run_fields.h"

namespace {

// An empty json_object means the top level; otherwise the named object is made on first use by
// operator[], so its place in an ordered_json is that of its first field in the table.
template <typename json_type> json_type &place_of(json_type &json, const run_field &field)
{
    return *field.json_object ? json[field.json_object] : json;
}

// For reading: at() throws when the object is missing, where operator[] on a const value may not
// be used for an absent key.
const nlohmann::json &place_of(const nlohmann::json &json, const run_field &field)
{
    return *field.json_object ? json.at(field.json_object) : json;
}

nlohmann::ordered_json json_of(const run_field &field, const run_record &run)
{
    // The value is taken in its stored form first. A field in seconds must be a whole number, or
    // std::get throws: 1500000 becomes 1.5.
    field_value value = field.value(run);
    switch (field.json) {
    case json_form::text:
        return field_text(field, run);
    case json_form::seconds:
        return double(std::get<int64_t>(value)) / 1e6;
    case json_form::null_if_unset:
        // Variants are equal only when they hold the same alternative, so a field is tested
        // against the zero or the empty text of its own kind.
        if (value == field_value(int64_t(0)) || value == field_value(std::string()))
            return nullptr;
        break;
    case json_form::stored:
        break;
    }
    return std::visit([](const auto &stored) { return nlohmann::ordered_json(stored); }, value);
}

// The kind in the table, not the JSON, decides what is read, so a text where a whole number
// belongs throws.
field_value stored_value(const run_field &field, const nlohmann::json &json)
{
    return is_text_field(field) ? field_value(json.get<std::string>()) : field_value(json.get<int64_t>());
}

// The inverse of json_of, case by case; a new json_form needs its case in both.
field_value value_of(const run_field &field, const nlohmann::json &json)
{
    switch (field.json) {
    case json_form::text:
        return field.from_text(json.get<std::string>());
    case json_form::seconds:
        // Rounded, not truncated: a product that lands just below a whole number in floating point
        // would otherwise lose a microsecond. 1.5 gives 1500000.
        return int64_t(llround(json.get<double>() * 1e6));
    case json_form::null_if_unset:
        // Null carries no kind, so the field's own kind chooses between the empty text and zero.
        if (json.is_null())
            return is_text_field(field) ? field_value(std::string()) : field_value(int64_t(0));
        break;
    case json_form::stored:
        break;
    }
    return stored_value(field, json);
}

template <typename json_type> json_type failures_json(const run_record &run)
{
    // Made as an array from the start, so that a run without failures gives [] and not null, and
    // read_failures finds its key.
    json_type failures = json_type::array();
    for (const auto &failure : run.failures)
        failures.push_back({{"pair", failure.pair},
                            {"direction", failure.direction},
                            {"verdict", failure.verdict},
                            {"message", failure.message},
                            {"failing_passes", pass_ranges_json<json_type>(failure.failing)}});
    return failures;
}

void read_failures(const nlohmann::json &json, run_record &run)
{
    // The key is required even when there are no failures. Entries are appended, so the run must
    // come in with none.
    for (const auto &failure : json.at("failures")) {
        std::vector<pass_range> failing;
        for (const auto &range : failure.at("failing_passes"))
            failing.push_back({range.at("first").get<long>(), range.at("last").get<long>()});
        run.failures.push_back({failure.at("pair").get<int>(), failure.at("direction").get<std::string>(),
                                failure.at("verdict").get<std::string>(), failure.at("message").get<std::string>(),
                                failing});
    }
}

template <typename json_type> json_type settle_times_json(const run_record &run)
{
    json_type times = json_type::array();
    for (const auto &time : run.settle_times)
        times.push_back({{"pair", time.pair},
                         {"direction", time.direction},
                         {"settle_micros", time.micros},
                         {"marginal", time.marginal}});
    return times;
}

// A run recorded before the check measured settle times has none.
void read_settle_times(const nlohmann::json &json, run_record &run)
{
    auto times = json.find("settle_times");
    if (times == json.end())
        return;
    for (const auto &time : *times)
        run.settle_times.push_back({time.at("pair").get<int>(), time.at("direction").get<std::string>(),
                                    time.at("settle_micros").get<long>(), time.at("marginal").get<bool>()});
}

} // namespace

nlohmann::ordered_json run_to_json(const run_record &run)
{
    // An ordered_json keeps its keys as they are inserted, where a plain json would sort them.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto &field : run_fields)
        place_of(json, field)[field.json_key] = json_of(field, run);
    json["failures"] = failures_json<nlohmann::ordered_json>(run);
    json["settle_times"] = settle_times_json<nlohmann::ordered_json>(run);
    return json;
}

run_record run_from_json(const nlohmann::json &json)
{
    run_record run;
    // A field without a read function is not looked up, so its absence from the JSON does not
    // throw.
    for (const auto &field : run_fields)
        if (field.read)
            field.read(run, value_of(field, place_of(json, field).at(field.json_key)));
    read_failures(json, run);
    read_settle_times(json, run);
    return run;
}

nlohmann::json run_to_stored_json(const run_record &run)
{
    nlohmann::json json = nlohmann::json::object();
    // json_object places the value here too, though the key is the column. Changing either in the
    // table moves the key, and runs already spooled under the old one are no longer found there.
    for (const auto &field : run_fields)
        std::visit([&](const auto &value) { place_of(json, field)[field.column] = value; }, field.value(run));
    json["failures"] = failures_json<nlohmann::json>(run);
    json["settle_times"] = settle_times_json<nlohmann::json>(run);
    return json;
}

run_record run_from_stored_json(const nlohmann::json &json)
{
    run_record run;
    for (const auto &field : run_fields) {
        if (!field.read)
            continue;
        const nlohmann::json &place = place_of(json, field);
        // A field left out keeps what a fresh run_record holds. Its enclosing object must still be
        // there, since place_of throws before this test: a field added later belongs at the top or
        // in an object that earlier records already have.
        if (has_default(field) && !place.contains(field.column))
            continue;
        field.read(run, stored_value(field, place.at(field.column)));
    }
    read_failures(json, run);
    read_settle_times(json, run);
    return run;
}

namespace {

// Field by field, the failures in the same order: the records of one run as
// a store gives it back, where the JSON's texts would cost more than the
// comparison.
bool same_stored_run(const run_record &a, const run_record &b)
{
    // Counted fields may differ from store to store, and fields without a read function are made
    // from others, so neither decides here.
    for (const auto &field : run_fields)
        if (field.read && !field.counted && field.value(a) != field.value(b))
            return false;
    if (a.failures.size() != b.failures.size())
        return false;
    for (size_t i = 0; i < a.failures.size(); ++i) {
        const pair_failure &x = a.failures[i], &y = b.failures[i];
        if (x.pair != y.pair || x.direction != y.direction || x.verdict != y.verdict || x.message != y.message ||
            x.failing != y.failing)
            return false;
    }
    return a.settle_times == b.settle_times;
}

} // namespace

bool same_run(const run_record &a, const run_record &b)
{
    // The cheap comparison can only say yes. A no may come from order alone, such as failures
    // listed for pair 5 before pair 2 in one record, so the texts decide then.
    if (same_stored_run(a, b))
        return true;
    // The run is taken by value, so that clearing the attempt and sorting leave the caller's
    // records as they were.
    auto facts = [](run_record run) {
        run.attempt = 0;
        std::sort(run.failures.begin(), run.failures.end(), [](const pair_failure &x, const pair_failure &y) {
            return x.pair < y.pair || (x.pair == y.pair && x.direction < y.direction);
        });
        std::sort(run.settle_times.begin(), run.settle_times.end(), [](const settle_time &x, const settle_time &y) {
            return x.pair < y.pair || (x.pair == y.pair && x.direction < y.direction);
        });
        // With the replace handler a text that is not valid UTF-8 is written with replacement
        // characters; the default handler would throw out of the comparison.
        return run_to_json(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return facts(a) == facts(b);
}
