#include "record/run_fields.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>
#include <type_traits>

#include "record/hex.h"
#include "record/utc_time.h"

namespace {

// A member as stored: texts as they are, the result as "pass" or "fail",
// numbers as 64-bit whole numbers.
template <typename member_type> field_value stored(const member_type &member)
{
    if constexpr (std::is_same_v<member_type, std::string>)
        return member;
    else if constexpr (std::is_same_v<member_type, run_result>)
        return std::string(run_result_id(member));
    else
        return int64_t(member);
}

template <typename member_type> void restore(const field_value &value, member_type *member)
{
    if constexpr (std::is_same_v<member_type, std::string>)
        *member = std::get<std::string>(value);
    else if constexpr (std::is_same_v<member_type, run_result>) {
        if (!run_result_from_id(std::get<std::string>(value), member))
            throw std::invalid_argument("no result '" + std::get<std::string>(value) + "'");
    } else
        *member = member_type(std::get<int64_t>(value));
}

template <auto member> field_value of_run(const run_record &run) { return stored(run.*member); }
template <auto member> void into_run(run_record &run, const field_value &value) { restore(value, &(run.*member)); }
template <auto member> field_value of_card(const run_record &run) { return stored(run.card.*member); }
template <auto member> void into_card(run_record &run, const field_value &value)
{
    restore(value, &(run.card.*member));
}

template <auto member, int digits> std::string card_hex(const run_record &run)
{
    return hex_text(run.card.*member, digits);
}

field_value started_text(const run_record &run) { return iso8601_utc(run.started_us); }

std::string duration_seconds(const run_record &run)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", double(run.duration_us) / 1e6);
    return text;
}

} // namespace

// clang-format off
const std::vector<run_field> run_fields = {
    // column, SQL type, JSON object, value, read back, CSV column, text
    {"run_id", "TEXT PRIMARY KEY", "", of_run<&run_record::run_id>, into_run<&run_record::run_id>, "run_id", nullptr},
    {"serial", "TEXT NOT NULL", "", of_run<&run_record::serial>, into_run<&run_record::serial>, "serial", nullptr},
    {"operator", "TEXT NOT NULL", "", of_run<&run_record::operator_name>, into_run<&run_record::operator_name>, "operator", nullptr},
    {"station", "TEXT NOT NULL", "", of_run<&run_record::station>, into_run<&run_record::station>, "station", nullptr},
    {"pci_address", "TEXT NOT NULL", "card", of_card<&card_identity::pci_address>, into_card<&card_identity::pci_address>, "pci_address", nullptr},
    {"vendor_id", "INTEGER NOT NULL", "card", of_card<&card_identity::vendor_id>, into_card<&card_identity::vendor_id>, "vendor_id", card_hex<&card_identity::vendor_id, 4>},
    {"device_id", "INTEGER NOT NULL", "card", of_card<&card_identity::device_id>, into_card<&card_identity::device_id>, "device_id", card_hex<&card_identity::device_id, 4>},
    {"subsystem_vendor_id", "INTEGER NOT NULL", "card", of_card<&card_identity::subsystem_vendor_id>, into_card<&card_identity::subsystem_vendor_id>, "subsystem_vendor_id", card_hex<&card_identity::subsystem_vendor_id, 4>},
    {"subsystem_id", "INTEGER NOT NULL", "card", of_card<&card_identity::subsystem_id>, into_card<&card_identity::subsystem_id>, "subsystem_id", card_hex<&card_identity::subsystem_id, 4>},
    {"revision", "INTEGER NOT NULL", "card", of_card<&card_identity::revision>, into_card<&card_identity::revision>, "revision", card_hex<&card_identity::revision, 2>},
    {"io_base", "INTEGER NOT NULL", "card", of_card<&card_identity::io_base>, into_card<&card_identity::io_base>, "io_base", card_hex<&card_identity::io_base, 4>},
    {"started", "TEXT NOT NULL", "", started_text, nullptr, "started", nullptr},
    {"started_us", "BIGINT NOT NULL", "", of_run<&run_record::started_us>, into_run<&run_record::started_us>, nullptr, nullptr},
    {"duration_us", "BIGINT NOT NULL", "", of_run<&run_record::duration_us>, into_run<&run_record::duration_us>, "duration_s", duration_seconds},
    {"passes", "BIGINT NOT NULL", "", of_run<&run_record::passes>, into_run<&run_record::passes>, "passes", nullptr},
    {"result", "TEXT NOT NULL CHECK (result IN ('pass', 'fail', 'aborted', 'error'))", "", of_run<&run_record::result>, into_run<&run_record::result>, "result", nullptr},
    {"reason", "TEXT NOT NULL DEFAULT ''", "", of_run<&run_record::reason>, into_run<&run_record::reason>, "reason", nullptr},
    {"program_version", "TEXT NOT NULL", "", of_run<&run_record::program_version>, into_run<&run_record::program_version>, "program_version", nullptr},
    {"attempt", "BIGINT NOT NULL", "", of_run<&run_record::attempt>, into_run<&run_record::attempt>, "attempt", nullptr},
};
// clang-format on

bool is_text_field(const run_field &field) { return strncmp(field.sql_type, "TEXT", 4) == 0; }

bool has_default(const run_field &field) { return strstr(field.sql_type, " DEFAULT ") != nullptr; }

std::string field_text(const run_field &field, const run_record &run)
{
    if (field.text)
        return field.text(run);
    field_value value = field.value(run);
    if (auto *text = std::get_if<std::string>(&value))
        return *text;
    return std::to_string(std::get<int64_t>(value));
}

std::vector<std::pair<std::string, std::string>> card_facts(const card_identity &card)
{
    run_record run;
    run.card = card;
    std::vector<std::pair<std::string, std::string>> facts;
    for (const auto &field : run_fields)
        if (strcmp(field.json_object, "card") == 0)
            facts.emplace_back(field.column, field_text(field, run));
    return facts;
}
