#include "record/run_fields.h"

#include <ctype.h>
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

field_value from_hex(const std::string &text)
{
    size_t used = 0;
    long value = -1;
    if (!text.empty() && text.size() <= 4 && isxdigit((unsigned char)text[0]))
        value = std::stol(text, &used, 16);
    if (used != text.size() || value < 0 || hex_text(unsigned(value), int(text.size())) != text)
        throw std::invalid_argument("not an ID in hexadecimal: '" + text + "'");
    return int64_t(value);
}

// The result as the reports give it: PASS, FAIL, ABORTED, ERROR.
std::string result_word(const run_record &run)
{
    std::string word = run_result_id(run.result);
    for (char &c : word)
        c = char(toupper((unsigned char)c));
    return word;
}

field_value from_result_word(const std::string &word)
{
    std::string id = word;
    for (char &c : id)
        c = char(tolower((unsigned char)c));
    run_record run;
    if (!run_result_from_id(id, &run.result) || result_word(run) != word)
        throw std::invalid_argument("no result '" + word + "'");
    return id;
}

field_value started_text(const run_record &run) { return iso8601_utc(run.started_us); }

std::string duration_seconds(const run_record &run)
{
    // The seconds to the millisecond as printf gives them, by whole numbers
    // where those round the same: not at a tie (a whole millisecond and a
    // half), which printf rounds by the binary value of the seconds, nor
    // below zero or past the span where that value is exact enough.
    const int64_t micros = run.duration_us;
    if (micros >= 0 && micros < (int64_t(1) << 40) && micros % 1000 != 500) {
        int64_t millis = (micros + 500) / 1000;
        char fraction[] = {'.', char('0' + millis / 100 % 10), char('0' + millis / 10 % 10), char('0' + millis % 10),
                           '\0'};
        return std::to_string(millis / 1000) + fraction;
    }
    char text[32];
    snprintf(text, sizeof text, "%.3f", double(micros) / 1e6);
    return text;
}

} // namespace

// clang-format off
const std::vector<run_field> run_fields = {
    // column, SQL type, JSON key, JSON object, JSON form, value, read back, CSV column, text, from text
    {"run_id", "TEXT PRIMARY KEY", "run_id", "", json_form::stored, of_run<&run_record::run_id>, into_run<&run_record::run_id>, "run_id", nullptr, nullptr},
    {"serial", "TEXT NOT NULL", "serial", "", json_form::null_if_unset, of_run<&run_record::serial>, into_run<&run_record::serial>, "serial", nullptr, nullptr},
    {"operator", "TEXT NOT NULL", "operator", "", json_form::null_if_unset, of_run<&run_record::operator_name>, into_run<&run_record::operator_name>, "operator", nullptr, nullptr},
    {"station", "TEXT NOT NULL", "station", "", json_form::stored, of_run<&run_record::station>, into_run<&run_record::station>, "station", nullptr, nullptr},
    {"part", "TEXT NOT NULL DEFAULT ''", "part", "", json_form::null_if_unset, of_run<&run_record::part>, into_run<&run_record::part>, "part", nullptr, nullptr},
    {"part_revision", "TEXT NOT NULL DEFAULT ''", "part_revision", "", json_form::null_if_unset, of_run<&run_record::part_revision>, into_run<&run_record::part_revision>, "part_revision", nullptr, nullptr},
    {"lot", "TEXT NOT NULL DEFAULT ''", "lot", "", json_form::null_if_unset, of_run<&run_record::lot>, into_run<&run_record::lot>, "lot", nullptr, nullptr},
    {"fixture", "TEXT NOT NULL DEFAULT ''", "fixture", "", json_form::null_if_unset, of_run<&run_record::fixture>, into_run<&run_record::fixture>, "fixture", nullptr, nullptr},
    {"pci_address", "TEXT NOT NULL", "pci_address", "card", json_form::stored, of_card<&card_identity::pci_address>, into_card<&card_identity::pci_address>, "pci_address", nullptr, nullptr},
    {"vendor_id", "INTEGER NOT NULL", "vendor_id", "card", json_form::text, of_card<&card_identity::vendor_id>, into_card<&card_identity::vendor_id>, "vendor_id", card_hex<&card_identity::vendor_id, 4>, from_hex},
    {"device_id", "INTEGER NOT NULL", "device_id", "card", json_form::text, of_card<&card_identity::device_id>, into_card<&card_identity::device_id>, "device_id", card_hex<&card_identity::device_id, 4>, from_hex},
    {"subsystem_vendor_id", "INTEGER NOT NULL", "subsystem_vendor_id", "card", json_form::text, of_card<&card_identity::subsystem_vendor_id>, into_card<&card_identity::subsystem_vendor_id>, "subsystem_vendor_id", card_hex<&card_identity::subsystem_vendor_id, 4>, from_hex},
    {"subsystem_id", "INTEGER NOT NULL", "subsystem_id", "card", json_form::text, of_card<&card_identity::subsystem_id>, into_card<&card_identity::subsystem_id>, "subsystem_id", card_hex<&card_identity::subsystem_id, 4>, from_hex},
    {"revision", "INTEGER NOT NULL", "revision", "card", json_form::text, of_card<&card_identity::revision>, into_card<&card_identity::revision>, "revision", card_hex<&card_identity::revision, 2>, from_hex},
    {"io_base", "INTEGER NOT NULL", "io_base", "card", json_form::text, of_card<&card_identity::io_base>, into_card<&card_identity::io_base>, "io_base", card_hex<&card_identity::io_base, 4>, from_hex},
    {"started", "TEXT NOT NULL", "started", "", json_form::stored, started_text, nullptr, "started", nullptr, nullptr},
    {"started_us", "BIGINT NOT NULL", "started_us", "", json_form::stored, of_run<&run_record::started_us>, into_run<&run_record::started_us>, nullptr, nullptr, nullptr},
    {"duration_us", "BIGINT NOT NULL", "duration_seconds", "", json_form::seconds, of_run<&run_record::duration_us>, into_run<&run_record::duration_us>, "duration_s", duration_seconds, nullptr},
    {"passes", "BIGINT NOT NULL", "passes", "", json_form::stored, of_run<&run_record::passes>, into_run<&run_record::passes>, "passes", nullptr, nullptr},
    {"result", "TEXT NOT NULL CHECK (result IN ('pass', 'fail', 'aborted', 'error'))", "result", "", json_form::text, of_run<&run_record::result>, into_run<&run_record::result>, "result", result_word, from_result_word},
    {"reason", "TEXT NOT NULL DEFAULT ''", "reason", "", json_form::null_if_unset, of_run<&run_record::reason>, into_run<&run_record::reason>, "reason", nullptr, nullptr},
    {"program_version", "TEXT NOT NULL", "program_version", "", json_form::stored, of_run<&run_record::program_version>, into_run<&run_record::program_version>, "program_version", nullptr, nullptr},
    {"attempt", "BIGINT NOT NULL", "attempt", "", json_form::null_if_unset, of_run<&run_record::attempt>, into_run<&run_record::attempt>, "attempt", nullptr, nullptr},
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

// The free texts: the names the station is given, the reason and version
// the check writes, and the failures' message, which names the lines a
// fault joins (up to all 32) and, for an intermittent one, its first
// failure. A reason is one line of the check's.
const std::vector<text_length> text_lengths = {
    {"runs", "serial", longest_name},
    {"runs", "operator", longest_name},
    {"runs", "station", longest_name},
    {"runs", "part", longest_name},
    {"runs", "part_revision", longest_name},
    {"runs", "lot", longest_name},
    {"runs", "fixture", longest_name},
    {"runs", "reason", 400},
    {"runs", "program_version", 32},
    {"pair_failures", "message", 1000},
};

long longest_text(const char *table, const char *column)
{
    for (const auto &length : text_lengths)
        if (strcmp(length.table, table) == 0 && strcmp(length.column, column) == 0)
            return length.longest;
    return 0;
}

long text_characters(const std::string &text)
{
    long characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return characters;
}

std::string cut_to_length(const std::string &text, long longest)
{
    if (text_characters(text) <= longest)
        return text;
    const char ellipsis[] = "...";
    long kept = 0, keep = longest - long(strlen(ellipsis));
    size_t end = 0;
    for (; end < text.size(); ++end)
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && kept++ == keep)
            break;
    return text.substr(0, end) + ellipsis;
}

std::string overlong_text(const run_record &run, long *longest)
{
    for (const auto &field : run_fields) {
        long bound = longest_text("runs", field.column);
        field_value value = field.value(run);
        if (bound > 0 && text_characters(std::get<std::string>(value)) > bound)
            return *longest = bound, field.column;
    }
    for (const auto &failure : run.failures)
        if (long bound = longest_text("pair_failures", "message"); text_characters(failure.message) > bound)
            return *longest = bound, "failures.message";
    return "";
}
