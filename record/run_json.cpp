#include "record/run_json.h"

#include "record/run_fields.h"

namespace {

nlohmann::json &place_of(nlohmann::json &json, const run_field &field)
{
    return *field.json_object ? json[field.json_object] : json;
}

const nlohmann::json &place_of(const nlohmann::json &json, const run_field &field)
{
    return *field.json_object ? json.at(field.json_object) : json;
}

} // namespace

nlohmann::json run_to_json(const run_record &run)
{
    nlohmann::json json = nlohmann::json::object();
    for (const auto &field : run_fields)
        std::visit([&](const auto &value) { place_of(json, field)[field.column] = value; }, field.value(run));
    nlohmann::json failures = nlohmann::json::array();
    for (const auto &failure : run.failures)
        failures.push_back({{"pair", failure.pair},
                            {"direction", failure.direction},
                            {"verdict", failure.verdict},
                            {"message", failure.message},
                            {"failing_passes", pass_ranges_json<nlohmann::json>(failure.failing)}});
    json["failures"] = failures;
    return json;
}

run_record run_from_json(const nlohmann::json &json)
{
    run_record run;
    for (const auto &field : run_fields) {
        if (!field.read)
            continue;
        const nlohmann::json &place = place_of(json, field);
        if (has_default(field) && !place.contains(field.column))
            continue;
        const nlohmann::json &value = place.at(field.column);
        field.read(run, is_text_field(field) ? field_value(value.get<std::string>()) : field_value(value.get<int64_t>()));
    }
    for (const auto &failure : json.at("failures")) {
        std::vector<pass_range> failing;
        for (const auto &range : failure.at("failing_passes"))
            failing.push_back({range.at("first").get<long>(), range.at("last").get<long>()});
        run.failures.push_back({failure.at("pair").get<int>(), failure.at("direction").get<std::string>(),
                                failure.at("verdict").get<std::string>(), failure.at("message").get<std::string>(),
                                failing});
    }
    return run;
}
