/*
 * Describes a run's record as one table, in which an entry ties a column to the functions that
 * take its value out of a run_record and, where given, put it back or convert it to and from
 * readable text. Values travel as field_value, either text or a 64-bit number: stored makes one
 * from a member, and restore sets the member from it. field_text gives the readable form, and the
 * readers of such text accept only the upper-case spelling used here. The lengths near the end
 * bound the free texts, counted in characters rather than bytes.
 */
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
    // The branch is chosen at compile time from the member's type, so a member of a new type that
    // does not convert to int64_t needs a branch here and one in restore.
    if constexpr (std::is_same_v<member_type, std::string>)
        return member;
    else if constexpr (std::is_same_v<member_type, run_result>)
        return std::string(run_result_id(member));
    else
        return int64_t(member);
}

// The reverse of stored. The value must hold the kind that stored gives for this member, text for
// strings and results and a number for the rest; otherwise std::get throws
// std::bad_variant_access.
template <typename member_type> void restore(const field_value &value, member_type *member)
{
    if constexpr (std::is_same_v<member_type, std::string>)
        *member = std::get<std::string>(value);
    else if constexpr (std::is_same_v<member_type, run_result>) {
        // The id is looked up rather than cast, so a word that names no result ends in an
        // exception that quotes it.
        if (!run_result_from_id(std::get<std::string>(value), member))
            throw std::invalid_argument("no result '" + std::get<std::string>(value) + "'");
    } else
        *member = member_type(std::get<int64_t>(value));
}

// The member pointer is a template argument, not a parameter, so each use in the table below
// becomes a function of its own that needs nothing but the run. The card's pair does the same one
// level down, in run.card.
template <auto member> field_value of_run(const run_record &run) { return stored(run.*member); }
template <auto member> void into_run(run_record &run, const field_value &value) { restore(value, &(run.*member)); }
template <auto member> field_value of_card(const run_record &run) { return stored(run.card.*member); }
template <auto member> void into_card(run_record &run, const field_value &value)
{
    restore(value, &(run.card.*member));
}

// digits is a least width, filled with zeros on the left: a revision of 0xA with 2 digits gives
// "0A", and a vendor ID of 0x10 with 4 gives "0010".
template <auto member, int digits> std::string card_hex(const run_record &run)
{
    return hex_text(run.card.*member, digits);
}

// Takes one to four upper-case hexadecimal digits and gives the number that into_card can store;
// "1F" gives 31.
field_value from_hex(const std::string &text)
{
    size_t used = 0;
    // Stays negative when the text is not even tried, which is what refuses an empty text: there
    // used and the size are both 0 and would agree.
    long value = -1;
    // std::stol would skip leading blanks and take a sign, so the first character must be a digit.
    // With that and at most four characters it can neither fail to convert nor overflow.
    if (!text.empty() && text.size() <= 4 && isxdigit((unsigned char)text[0]))
        value = std::stol(text, &used, 16);
    // Writing the number again at the same width catches what std::stol lets through: "d000" comes
    // back as "D000" and "0x1F" as "001F", so both are refused. A text such as "12G4" fails
    // earlier, with only 2 of its 4 characters used.
    if (used != text.size() || value < 0 || hex_text(unsigned(value), int(text.size())) != text)
        throw std::invalid_argument("not an ID in hexadecimal: '" + text + "'");
    return int64_t(value);
}

// The result as the reports give it: PASS, FAIL, ABORTED, ERROR.
std::string result_word(const run_record &run)
{
    // Derived from the stored id, so the two spellings differ in case alone and a new result needs
    // no second list of words.
    std::string word = run_result_id(run.result);
    for (char &c : word)
        c = char(toupper((unsigned char)c));
    return word;
}

// Returns the lower-case id, the form that restore expects for a result, and not the word as it
// was read.
field_value from_result_word(const std::string &word)
{
    std::string id = word;
    for (char &c : id)
        c = char(tolower((unsigned char)c));
    // A scratch record, since result_word takes a whole run. Turning the result back into its word
    // makes the match exact: "Pass" is found as "pass" but comes back as "PASS" and is refused.
    run_record run;
    if (!run_result_from_id(id, &run.result) || result_word(run) != word)
        throw std::invalid_argument("no result '" + word + "'");
    return id;
}

// Computed from started_us at each call, so the text cannot disagree with the number.
field_value started_text(const run_record &run) { return iso8601_utc(run.started_us); }

std::string duration_seconds(const run_record &run)
{
    // The seconds to the millisecond as printf gives them, by whole numbers
    // where those round the same: not at a tie (a whole millisecond and a
    // half), which printf rounds by the binary value of the seconds, nor
    // below zero or past the span where that value is exact enough.
    const int64_t micros = run.duration_us;
    // The upper limit of 2^40 microseconds is about 1.1 million seconds, or some twelve days;
    // longer runs take the printf way below.
    if (micros >= 0 && micros < (int64_t(1) << 40) && micros % 1000 != 500) {
        // Adding half a millisecond before the division rounds to the nearest one: 1234567 becomes
        // 1235 and is written "1.235". The carry into the seconds comes by itself, as 999600
        // becomes 1000 and is written "1.000".
        int64_t millis = (micros + 500) / 1000;
        // Each digit is taken separately so that leading zeros stay: 1005 milliseconds give ".005"
        // after the 1.
        char fraction[] = {'.', char('0' + millis / 100 % 10), char('0' + millis / 10 % 10), char('0' + millis % 10),
                           '\0'};
        return std::to_string(millis / 1000) + fraction;
    }
    // Room enough for any 64-bit count of microseconds, which takes at most 18 characters with
    // sign, point and three decimals.
    char text[32];
    snprintf(text, sizeof text, "%.3f", double(micros) / 1e6);
    return text;
}

} // namespace

// Designated initialisers must follow the order in which run_field declares its members, and those
// left out keep their defaults. The started entry has no .read, because started_us carries the
// same moment and is the one read back. Where .text and .from_text are both given they must stay
// each other's reverse. The result's CHECK repeats the ids of run_result_id, so a new result has
// to be added there too. Columns with .since_schema have a default because SQL needs one to add a
// NOT NULL column to a table that already has rows.
const std::vector<run_field> run_fields = {
    {.column = "run_id", .kind = field_kind::text, .sql_type = "TEXT PRIMARY KEY", .json_key = "run_id",
     .value = of_run<&run_record::run_id>, .read = into_run<&run_record::run_id>, .csv_column = "run_id"},
    {.column = "serial", .kind = field_kind::text, .sql_type = "TEXT NOT NULL", .json_key = "serial",
     .json = json_form::null_if_unset, .value = of_run<&run_record::serial>, .read = into_run<&run_record::serial>,
     .csv_column = "serial"},
    {.column = "operator", .kind = field_kind::text, .sql_type = "TEXT NOT NULL", .json_key = "operator",
     .json = json_form::null_if_unset, .value = of_run<&run_record::operator_name>,
     .read = into_run<&run_record::operator_name>, .csv_column = "operator"},
    {.column = "station", .kind = field_kind::text, .sql_type = "TEXT NOT NULL", .json_key = "station",
     .value = of_run<&run_record::station>, .read = into_run<&run_record::station>, .csv_column = "station"},
    {.column = "part", .kind = field_kind::text, .sql_type = "TEXT NOT NULL DEFAULT ''", .since_schema = 5,
     .json_key = "part", .json = json_form::null_if_unset, .value = of_run<&run_record::part>,
     .read = into_run<&run_record::part>, .csv_column = "part"},
    {.column = "part_revision", .kind = field_kind::text, .sql_type = "TEXT NOT NULL DEFAULT ''", .since_schema = 5,
     .json_key = "part_revision", .json = json_form::null_if_unset, .value = of_run<&run_record::part_revision>,
     .read = into_run<&run_record::part_revision>, .csv_column = "part_revision"},
    {.column = "lot", .kind = field_kind::text, .sql_type = "TEXT NOT NULL DEFAULT ''", .since_schema = 5,
     .json_key = "lot", .json = json_form::null_if_unset, .value = of_run<&run_record::lot>,
     .read = into_run<&run_record::lot>, .csv_column = "lot"},
    {.column = "fixture", .kind = field_kind::text, .sql_type = "TEXT NOT NULL DEFAULT ''", .since_schema = 5,
     .json_key = "fixture", .json = json_form::null_if_unset, .value = of_run<&run_record::fixture>,
     .read = into_run<&run_record::fixture>, .csv_column = "fixture"},
    {.column = "pci_address", .kind = field_kind::text, .sql_type = "TEXT NOT NULL", .json_key = "pci_address",
     .json_object = "card", .value = of_card<&card_identity::pci_address>,
     .read = into_card<&card_identity::pci_address>, .csv_column = "pci_address"},
    {.column = "vendor_id", .kind = field_kind::whole_number, .sql_type = "INTEGER NOT NULL", .json_key = "vendor_id",
     .json_object = "card", .json = json_form::text, .value = of_card<&card_identity::vendor_id>,
     .read = into_card<&card_identity::vendor_id>, .csv_column = "vendor_id",
     .text = card_hex<&card_identity::vendor_id, 4>, .from_text = from_hex},
    {.column = "device_id", .kind = field_kind::whole_number, .sql_type = "INTEGER NOT NULL", .json_key = "device_id",
     .json_object = "card", .json = json_form::text, .value = of_card<&card_identity::device_id>,
     .read = into_card<&card_identity::device_id>, .csv_column = "device_id",
     .text = card_hex<&card_identity::device_id, 4>, .from_text = from_hex},
    {.column = "subsystem_vendor_id", .kind = field_kind::whole_number, .sql_type = "INTEGER NOT NULL",
     .json_key = "subsystem_vendor_id", .json_object = "card", .json = json_form::text,
     .value = of_card<&card_identity::subsystem_vendor_id>, .read = into_card<&card_identity::subsystem_vendor_id>,
     .csv_column = "subsystem_vendor_id", .text = card_hex<&card_identity::subsystem_vendor_id, 4>,
     .from_text = from_hex},
    {.column = "subsystem_id", .kind = field_kind::whole_number, .sql_type = "INTEGER NOT NULL",
     .json_key = "subsystem_id", .json_object = "card", .json = json_form::text,
     .value = of_card<&card_identity::subsystem_id>, .read = into_card<&card_identity::subsystem_id>,
     .csv_column = "subsystem_id", .text = card_hex<&card_identity::subsystem_id, 4>, .from_text = from_hex},
    {.column = "revision", .kind = field_kind::whole_number, .sql_type = "INTEGER NOT NULL", .json_key = "revision",
     .json_object = "card", .json = json_form::text, .value = of_card<&card_identity::revision>,
     .read = into_card<&card_identity::revision>, .csv_column = "revision",
     .text = card_hex<&card_identity::revision, 2>, .from_text = from_hex},
    {.column = "io_base", .kind = field_kind::whole_number, .sql_type = "INTEGER NOT NULL", .json_key = "io_base",
     .json_object = "card", .json = json_form::text, .value = of_card<&card_identity::io_base>,
     .read = into_card<&card_identity::io_base>, .csv_column = "io_base",
     .text = card_hex<&card_identity::io_base, 4>, .from_text = from_hex},
    {.column = "started", .kind = field_kind::text, .sql_type = "TEXT NOT NULL", .json_key = "started",
     .value = started_text, .csv_column = "started"},
    {.column = "started_us", .kind = field_kind::whole_number, .sql_type = "BIGINT NOT NULL",
     .json_key = "started_us", .value = of_run<&run_record::started_us>, .read = into_run<&run_record::started_us>},
    {.column = "duration_us", .kind = field_kind::whole_number, .sql_type = "BIGINT NOT NULL",
     .json_key = "duration_seconds", .json = json_form::seconds, .value = of_run<&run_record::duration_us>,
     .read = into_run<&run_record::duration_us>, .csv_column = "duration_s", .text = duration_seconds},
    {.column = "passes", .kind = field_kind::whole_number, .sql_type = "BIGINT NOT NULL", .json_key = "passes",
     .value = of_run<&run_record::passes>, .read = into_run<&run_record::passes>, .csv_column = "passes"},
    {.column = "result", .kind = field_kind::text,
     .sql_type = "TEXT NOT NULL CHECK (result IN ('pass', 'fail', 'aborted', 'error'))", .json_key = "result",
     .json = json_form::text, .value = of_run<&run_record::result>, .read = into_run<&run_record::result>,
     .csv_column = "result", .text = result_word, .from_text = from_result_word},
    {.column = "reason", .kind = field_kind::text, .sql_type = "TEXT NOT NULL DEFAULT ''", .since_schema = 2,
     .json_key = "reason", .json = json_form::null_if_unset, .value = of_run<&run_record::reason>,
     .read = into_run<&run_record::reason>, .csv_column = "reason"},
    {.column = "program_version", .kind = field_kind::text, .sql_type = "TEXT NOT NULL",
     .json_key = "program_version", .value = of_run<&run_record::program_version>,
     .read = into_run<&run_record::program_version>, .csv_column = "program_version"},
    {.column = "attempt", .kind = field_kind::whole_number, .sql_type = "BIGINT NOT NULL", .counted = true,
     .json_key = "attempt", .json = json_form::null_if_unset, .value = of_run<&run_record::attempt>,
     .read = into_run<&run_record::attempt>, .csv_column = "attempt"},
};

// A field's own text function goes first, since the plain value may read differently: a device ID
// of 0x1011 is "1011" through card_hex but would be "4113" as a number.
std::string field_text(const run_field &field, const run_record &run)
{
    if (field.text)
        return field.text(run);
    // Without a text function the value decides by what it holds: text is returned unchanged, and
    // numbers such as passes or attempt are written in decimal.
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

// Names are compared by content, so the caller's strings need not be the table's own pointers.
long longest_text(const char *table, const char *column)
{
    for (const auto &length : text_lengths)
        if (strcmp(length.table, table) == 0 && strcmp(length.column, column) == 0)
            return length.longest;
    // 0 means that no bound is listed, not that the text must be empty; overlong_text relies on
    // this to pass over such columns.
    return 0;
}

// Counts the code points of UTF-8 text. Bytes of the form 10xxxxxx continue a character and add
// nothing, so the two bytes C3 A9 count as one.
long text_characters(const std::string &text)
{
    long characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    return characters;
}

// Leaves a text that fits as it is; a longer one comes back with exactly longest characters, the
// three dots included. longest must be at least 3 to leave room for them.
std::string cut_to_length(const std::string &text, long longest)
{
    if (text_characters(text) <= longest)
        return text;
    const char ellipsis[] = "...";
    // With a longest of 5, keep is 2, and "abcdefg" becomes "ab...".
    long kept = 0, keep = longest - long(strlen(ellipsis));
    size_t end = 0;
    // Only a byte that begins a character raises kept, and the loop stops at the first byte of the
    // first character too many. The cut therefore falls between characters and never inside one of
    // several bytes.
    for (; end < text.size(); ++end)
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && kept++ == keep)
            break;
    return text.substr(0, end) + ellipsis;
}

// Finds the first text over its bound, the run's fields in table order and then the failures'
// messages. It returns that text's name and sets *longest to the bound.
std::string overlong_text(const run_record &run, long *longest)
{
    for (const auto &field : run_fields) {
        long bound = longest_text("runs", field.column);
        field_value value = field.value(run);
        // The bound is tested first because number fields have none: std::get<std::string> on
        // their value would throw. A column listed in text_lengths must therefore be a text field.
        if (bound > 0 && text_characters(std::get<std::string>(value)) > bound)
            return *longest = bound, field.column;
    }
    // Messages belong to the failures and not to run_fields, so the loop above does not reach
    // them.
    for (const auto &failure : run.failures)
        if (long bound = longest_text("pair_failures", "message"); text_characters(failure.message) > bound)
            return *longest = bound, "failures.message";
    // Everything fits, and *longest keeps what the caller had in it.
    return "";
}
