/*
 * Reads an export's JSON as a stream and hands each run over once it has been checked whole, so
 * only one run is held at a time. Parser events move export_reader through the document by depth;
 * the values of a run are built into one JSON object, which run_json_problem holds against tables
 * of key rules before run_from_json makes a run_record of it for the caller. A rule answers "" for
 * a value it accepts, else what it expected, and the objects and arrays around it put their path
 * in front. A fault found in the text is thrown as export_problem and ends the reading, with the
 * runs before it already handed over.
 */
#include "results/export_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/printable_text.h"
#include "record/line_names.h"
#include "record/run_fields.h"
#include "record/run_json.h"
#include "record/utc_time.h"
#include "record/value_rules.h"
#include "record/verdict.h"
#include "results/export.h"

namespace {

using json = nlohmann::json;

// The latest start the text form can give: its year has four digits.
const int64_t latest_start_us = int64_t(253402300799) * 1000000 + 999999;
// The longest duration the store keeps, in microseconds as a 64-bit number.
const double longest_duration_s = 9e12;

// An empty text passes too; a caller that needs characters at certain places has to check that
// itself.
bool made_of(const std::string &text, const char *characters)
{
    return text.find_first_not_of(characters) == std::string::npos;
}

// Characters at the places of a pattern: '9' a digit, 'x' a lower-case
// hexadecimal digit, 'X' an upper-case one, '#' any character; else itself.
bool shaped_as(const std::string &text, const char *shape)
{
    // The sizes are compared first, as the loop uses the places of text to index shape.
    if (text.size() != strlen(shape))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // strchr also finds the NUL that ends its list, so the "&& c" keeps a NUL inside the text
        // from passing as a hexadecimal digit.
        bool fits = shape[i] == '9'   ? c >= '0' && c <= '9'
                    : shape[i] == 'x' ? strchr("0123456789abcdef", c) != nullptr && c
                    : shape[i] == 'X' ? strchr("0123456789ABCDEF", c) != nullptr && c
                    : shape[i] == '#' ? true
                                      : c == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

// The type is tested before get_ref, which throws on a value that is not a string. fits is a plain
// function pointer, so the lambdas given to it can capture nothing.
std::string text_problem(const json &value, const char *expected, bool (*fits)(const std::string &))
{
    return value.is_string() && fits(value.get_ref<const std::string &>()) ? "" : std::string("expected ") + expected;
}

std::string run_id_problem(const json &value)
{
    // The '#' stands at index 19, after 8 + 1 + 4 + 1 + 4 + 1 characters. shaped_as goes first, so
    // the text is known to be long enough to be indexed there.
    return text_problem(value, "a version 4 UUID in lower case", [](const std::string &id) {
        return shaped_as(id, "xxxxxxxx-xxxx-4xxx-#xxx-xxxxxxxxxxxx") && strchr("89ab", id[19]) != nullptr;
    });
}

// A rule from record/value_rules.h: "" or what is accepted.
template <std::string (*rule)(const std::string &)> std::string value_rule_problem(const json &value)
{
    // There is no text to give the rule, so the answer is the one it has for an empty text.
    if (!value.is_string())
        return rule("");
    return rule(value.get_ref<const std::string &>());
}

std::string name_or_null_problem(const json &value)
{
    // Null is accepted before the rule is asked. The ", or null" is added to a refusal alone, as
    // an empty answer has to stay empty to mean accepted.
    std::string problem = value.is_null() ? "" : value_rule_problem<name_problem>(value);
    return problem.empty() ? "" : problem + ", or null";
}

std::string serial_or_null_problem(const json &value)
{
    std::string problem = value.is_null() ? "" : value_rule_problem<serial_problem>(value);
    return problem.empty() ? "" : problem + ", or null";
}

// A text of 1 to the column's longest characters.
std::string some_text_problem(const json &value, long longest)
{
    bool fits = value.is_string() && !value.get_ref<const std::string &>().empty() &&
                text_characters(value.get_ref<const std::string &>()) <= longest;
    return fits ? "" : "expected a text of 1 to " + std::to_string(longest) + " characters";
}

std::string message_problem(const json &value)
{
    // The limit is looked up by name rather than written here, so this rule follows it when it
    // changes.
    return some_text_problem(value, longest_text("pair_failures", "message"));
}

std::string reason_problem(const json &value)
{
    std::string problem = value.is_null() ? "" : some_text_problem(value, longest_text("runs", "reason"));
    return problem.empty() ? "" : problem + ", or null";
}

std::string whole_number_problem(const json &value, int64_t least, int64_t most)
{
    // The parser keeps numbers that are not negative as unsigned 64-bit ones. 9223372036854775808
    // read as int64_t would turn negative, so what is above INT64_MAX is refused before the range
    // is compared. A number written 1.0 is a float to the parser and is refused as well.
    bool fits = value.is_number_integer() && !(value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) &&
                value.get<int64_t>() >= least && value.get<int64_t>() <= most;
    return fits ? "" : "expected a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

// The range is in the template's arguments because a key_rule holds a function that takes the
// value alone.
template <int64_t least, int64_t most> std::string whole_number_problem(const json &value)
{
    return whole_number_problem(value, least, most);
}

std::string attempt_problem(const json &value)
{
    std::string problem = value.is_null() ? "" : whole_number_problem(value, 1, INT64_MAX);
    return problem.empty() ? "" : problem + ", or null";
}

std::string duration_problem(const json &value)
{
    // Whole numbers and fractions both pass. The upper limit of 9e12 seconds is 9e18 microseconds,
    // just below the largest int64_t of about 9.22e18.
    bool fits = value.is_number() && value.get<double>() >= 0 && value.get<double>() <= longest_duration_s;
    return fits ? "" : "expected a number of seconds from 0 to 9000000000000";
}

std::string started_problem(const json &value)
{
    // Only the places of digits and marks are looked at here, so a month 99 passes. It is stopped
    // in run_json_problem, where the text must equal the time that started_us gives.
    return text_problem(value, "a UTC time as 2026-12-22T22:28:53.123Z",
                        [](const std::string &time) { return shaped_as(time, "9999-99-99T99:99:99.999Z"); });
}

std::string version_problem(const json &value)
{
    // Static, so the words are put together once.
    static const std::string expected =
        "a version as 1.2.3 of at most " + std::to_string(longest_text("runs", "program_version")) + " characters";
    return text_problem(value, expected.c_str(), [](const std::string &version) {
        // Counted in bytes, which are characters here, since what is accepted below is digits and
        // dots alone.
        if (long(version.size()) > longest_text("runs", "program_version"))
            return false;
        // For "1.2.3" first is 1 and second is 3: a digit stands before, between and after the
        // dots, and no third dot follows. "1..3" has second at 2, which is not above first + 1,
        // and is refused.
        size_t first = version.find('.'), second = first == std::string::npos ? first : version.find('.', first + 1);
        return second != std::string::npos && made_of(version, "0123456789.") && first > 0 && second > first + 1 &&
               second + 1 < version.size() && version.find('.', second + 1) == std::string::npos;
    });
}

// A JSON value that is not a string equals none of the words, so no test of its type is needed.
// The refusal lists the words in the order given.
std::string one_of(const json &value, const std::vector<std::string> &words)
{
    for (const auto &word : words)
        if (value == word)
            return "";
    std::string list;
    for (const auto &word : words)
        list += (list.empty() ? "" : ", ") + word;
    return "expected one of " + list;
}

std::string result_problem(const json &value) { return one_of(value, {"PASS", "FAIL", "ABORTED", "ERROR"}); }

// The words accepted are the ones direction_id gives, so a changed id needs no change here.
std::string direction_problem(const json &value)
{
    std::vector<std::string> ids;
    for (direction way : both_directions)
        ids.push_back(direction_id(way));
    return one_of(value, ids);
}

std::string verdict_problem(const json &value)
{
    std::vector<std::string> ids;
    // Goes through the states by number, both ends included. This needs good to be the lowest and
    // marginal the highest with no gap between; a state added after marginal is refused until the
    // end of the loop is moved.
    for (int state = int(pair_state::good); state <= int(pair_state::marginal); ++state)
        ids.push_back(pair_state_id(pair_state(state)));
    return one_of(value, ids);
}

// Exactly four, leading zeros included and in capitals: "00EC" passes, "EC" and "00ec" do not.
std::string hex4_problem(const json &value)
{
    return text_problem(value, "4 hexadecimal digits in capitals",
                        [](const std::string &id) { return shaped_as(id, "XXXX"); });
}

std::string hex2_problem(const json &value)
{
    return text_problem(value, "2 hexadecimal digits in capitals",
                        [](const std::string &id) { return shaped_as(id, "XX"); });
}

std::string pci_address_problem(const json &value)
{
    // Index 8 is the first digit of the device number, which has five bits and so ends at 1f;
    // index 11 is the function, which has three and ends at 7. "0000:03:1f.7" passes,
    // "0000:03:20.0" does not.
    return text_problem(value, "a PCI address as 0000:03:00.0, or empty", [](const std::string &address) {
        return address.empty() || (shaped_as(address, "xxxx:xx:xx.9") && strchr("01", address[8]) && address[11] <= '7');
    });
}

// A key of an object and the rule of its value; every key is required,
// unless it came after the first export, and no other is taken.
struct key_rule {
    // The pointer is kept, not a copy, so the text must outlive the rule; here it is a literal or
    // the field table's.
    const char *key;
    // Gives "" for a value that fits, else plain words, or a path that starts with '.', '[' or ':'
    // when the fault is deeper in.
    std::string (*problem)(const json &value);
    // True lets the key be missing; when it is there, its value is checked like that of the
    // others.
    bool optional = false;
};

// The rules are gone through in their order and the object's own keys after them, so a missing key
// or a bad value is reported before an unknown key.
std::string object_problem(const json &value, const std::vector<key_rule> &rules)
{
    if (!value.is_object())
        return ": expected an object";
    for (const auto &rule : rules) {
        auto found = value.find(rule.key);
        if (found == value.end()) {
            if (rule.optional)
                continue;
            return std::string(".") + rule.key + ": missing";
        }
        // Plain words get ": " after the key, while a path from deeper in is joined as it is. A
        // pair of 40 in the first failure grows from "expected a whole number from 0 to 31" to
        // ".pair: expected ...", then "[0].pair: expected ..." and last ".failures[0].pair:
        // expected ...".
        if (std::string problem = rule.problem(*found); !problem.empty())
            return std::string(".") + rule.key + (problem[0] == '.' || problem[0] == '[' || problem[0] == ':' ? "" : ": ") + problem;
    }
    for (const auto &[key, _] : value.items()) {
        bool known = false;
        for (const auto &rule : rules)
            known = known || key == rule.key;
        if (!known)
            return "." + printable_text(key) + ": not a key of this object";
    }
    return "";
}

// The item's problem is joined to its index with nothing between, so item_problem must be a rule
// whose answers start with '.', '[' or ':', as those of object_problem do. An empty array passes.
std::string array_problem(const json &value, std::string (*item_problem)(const json &))
{
    if (!value.is_array())
        return ": expected an array";
    for (size_t i = 0; i < value.size(); ++i)
        if (std::string problem = item_problem(value[i]); !problem.empty())
            return "[" + std::to_string(i) + "]" + problem;
    return "";
}

std::string pass_range_problem(const json &value)
{
    return object_problem(value, {{"first", whole_number_problem<1, INT64_MAX>}, {"last", whole_number_problem<1, INT64_MAX>}});
}

std::string failure_problem(const json &value)
{
    // The lambda ties array_problem to its item rule, as a key_rule's function takes the value
    // alone.
    return object_problem(value, {{"pair", whole_number_problem<0, 31>},
                                  {"direction", direction_problem},
                                  {"verdict", verdict_problem},
                                  {"message", message_problem},
                                  {"failing_passes", [](const json &ranges) { return array_problem(ranges, pass_range_problem); }}});
}

std::string boolean_problem(const json &value) { return value.is_boolean() ? "" : "expected true or false"; }

// Items of a run's array by pair and direction (what: "a failure"), each
// pair and direction at most once, as the store keeps them.
std::string each_pair_once_problem(const json &value, std::string (*item_problem)(const json &), const char *what)
{
    // Has to come first: the loop below reads pair and direction from each item without asking
    // whether they are there or of the right type.
    if (std::string problem = array_problem(value, item_problem); !problem.empty())
        return problem;
    // The key is the pair together with the direction, so one pair may stand once in each
    // direction. The later of two equal items is the one named.
    std::set<std::pair<int64_t, std::string>> seen;
    for (size_t i = 0; i < value.size(); ++i)
        if (!seen.insert({value[i]["pair"].get<int64_t>(), value[i]["direction"].get<std::string>()}).second)
            return "[" + std::to_string(i) + "]: the same pair and direction as an earlier " + what;
    return "";
}

std::string settle_time_problem(const json &value)
{
    return object_problem(value, {{"pair", whole_number_problem<0, 31>},
                                  {"direction", direction_problem},
                                  {"settle_micros", whole_number_problem<0, 1000000000>},
                                  {"marginal", boolean_problem}});
}

// A pair in one direction has one verdict and one settle time in a run.
std::string settle_times_problem(const json &value)
{
    return each_pair_once_problem(value, settle_time_problem, "settle time");
}

std::string failures_problem(const json &value) { return each_pair_once_problem(value, failure_problem, "failure"); }

// The rule of each key of a run's JSON (the card's within "card"); the
// field table gives the keys and their order.
std::string (*rule_of_key(const std::string &key))(const json &)
{
    static const std::map<std::string, std::string (*)(const json &)> rules = {
        {"run_id", run_id_problem},
        {"serial", serial_or_null_problem},
        {"operator", name_or_null_problem},
        {"station", value_rule_problem<name_problem>},
        {"part", name_or_null_problem},
        {"part_revision", name_or_null_problem},
        {"lot", name_or_null_problem},
        {"fixture", name_or_null_problem},
        {"pci_address", pci_address_problem},
        {"vendor_id", hex4_problem},
        {"device_id", hex4_problem},
        {"subsystem_vendor_id", hex4_problem},
        {"subsystem_id", hex4_problem},
        {"revision", hex2_problem},
        {"io_base", hex4_problem},
        {"started", started_problem},
        {"started_us", whole_number_problem<0, latest_start_us>},
        {"duration_seconds", duration_problem},
        {"passes", whole_number_problem<0, most_check_passes>},
        {"result", result_problem},
        {"reason", reason_problem},
        {"program_version", version_problem},
        {"attempt", attempt_problem},
    };
    // A field added to run_fields for the JSON needs an entry above. Without it the rules cannot
    // be built, and reading stops with logic_error at the first run that needs them, rather than
    // letting the field through unchecked.
    auto found = rules.find(key);
    if (found == rules.end())
        throw std::logic_error("the export has no rule for the field " + key);
    return found->second;
}

// The keys of the fields that stand in object (a run's "" or "card"), in
// the field table's order, each with its rule; an object within it where
// its first field is.
std::vector<key_rule> field_rules(const std::string &object, std::string (*card)(const json &) = nullptr)
{
    std::vector<key_rule> rules;
    bool card_given = false;
    for (const auto &field : run_fields)
        if (field.json_object == object)
            rules.push_back({field.json_key, rule_of_key(field.json_key)});
        else if (card && !card_given && std::string_view(field.json_object) == "card") {
            rules.push_back({"card", card});
            card_given = true;
        }
    return rules;
}

std::string card_problem(const json &value)
{
    // Built when the first card is checked and kept for the runs after it.
    static const std::vector<key_rule> rules = field_rules("card");
    return object_problem(value, rules);
}

// Made on first use: the field table is another file's, made at start.
const std::vector<key_rule> &run_rules()
{
    static const std::vector<key_rule> rules = [] {
        std::vector<key_rule> made = field_rules("", card_problem);
        made.push_back({"failures", failures_problem});
        made.push_back({"settle_times", settle_times_problem, true});  // none in an export made before they were measured
        return made;
    }();
    return rules;
}

// Each run of the array "runs" built whole, then checked and handed over;
// the rest of the document is followed by its depth alone.
class export_reader : public nlohmann::json_sax<json> {
public:
    explicit export_reader(const std::function<void(run_record &&)> &take) : take_(take) {}

    // The events for single values all end in value(), which decides by depth what they mean. They
    // return true to go on; a fault leaves by an exception, not by false.
    bool null() override { return value(nullptr); }
    bool boolean(bool b) override { return value(b); }
    bool number_integer(number_integer_t n) override { return value(n); }
    bool number_unsigned(number_unsigned_t n) override { return value(n); }
    bool number_float(number_float_t n, const string_t &) override { return value(n); }
    bool string(string_t &text) override { return value(std::move(text)); }
    // JSON text has no binary values; the parser's interface requires the method all the same.
    bool binary(binary_t &) override { return value(nullptr); }

    bool start_object(std::size_t) override
    {
        // The document's own object is not built, only counted in the depth.
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return open(json::object());
    }

    // Names in the document's object are checked at once and kept in top_key_. Those inside a run
    // wait in key_ for the value that follows, and are checked when the run is complete.
    bool key(string_t &name) override
    {
        if (depth_ == 1) {
            // Runs are handed over while the rest is still unread, so the format has to be known
            // before the first of them.
            if (name == "runs" && !format_seen_)
                throw export_problem("not an export: format_version does not come before the runs");
            if (name != "runs" && name != "format_version")
                throw export_problem("not an export: '" + printable_text(name) + "' is not a key of an export");
            if ((name == "runs" && runs_seen_) || (name == "format_version" && format_seen_))
                throw export_problem("not an export: '" + name + "' given twice");
            // From here top_key_ is one of two names, so value() and open() need only ask whether
            // it is "runs".
            top_key_ = name;
        } else
            key_ = std::move(name);
        return true;
    }

    bool end_object() override { return close(); }

    bool start_array(std::size_t) override
    {
        if (depth_ == 0)
            throw export_problem("not an export: expected an object, found an array");
        // The array of runs is not built either, which is what keeps a long export from filling
        // memory.
        if (depth_ == 1 && top_key_ == "runs") {
            depth_ = 2;
            return true;
        }
        return open(json::array());
    }

    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override
    {
        // "[json.exception.parse_error.101] parse error at line 1, ...": the words after the id.
        const char *what = strchr(e.what(), ']');
        std::string words = what ? what + 2 : e.what();
        // The depth tells where the text broke off: inside a run, between two runs, after the
        // document, or outside the runs. Between runs, runs_ still counts the last one completed,
        // so a fault behind the third is "after run 3".
        if (depth_ >= 3)
            throw export_problem(run_name() + ": not JSON: " + words);
        if (depth_ == 2)
            throw export_problem((runs_ == 0 ? std::string("before the first run") : "after run " + std::to_string(runs_)) +
                                 ": not JSON: " + words);
        if (ended_)
            throw export_problem("after the export's end: " + words);
        throw export_problem("not an export: not JSON: " + words);
    }

    // For what no event can tell: "{}" is good JSON and passes the parser without a fault. An
    // empty array of runs is accepted, as runs_seen_ is set when the array closes.
    void finish() const
    {
        if (!format_seen_)
            throw export_problem("not an export: no format_version");
        if (!runs_seen_)
            throw export_problem("not an export: no runs");
    }

    long runs_read() const { return runs_; }

private:
    // A value where the document is at: a member of the run being built, or
    // the format, or a run that is not an object.
    bool value(json &&given)
    {
        if (depth_ == 0)
            throw export_problem("not an export: expected an object");
        if (depth_ == 1) {
            if (top_key_ == "runs")
                throw export_problem("not an export: runs: expected an array");
            // The type is asked for as well because 2.0 compares equal to 2 but is not a whole
            // number to the parser.
            if (!given.is_number_integer() || given != export_format_version)
                throw export_problem("not an export: format_version " + printable_text(given.dump()) + ", expected " +
                                     std::to_string(export_format_version));
            format_seen_ = true;
            return true;
        }
        if (depth_ == 2) {
            // Counted before it is refused, so that a bare value after two runs is named "run 3".
            ++runs_;
            throw export_problem(run_name() + ": expected an object");
        }
        place(std::move(given));
        return true;
    }

    bool open(json &&container)
    {
        if (depth_ == 1)
            throw export_problem(top_key_ == "runs" ? std::string("not an export: runs: expected an array")
                                                    : "not an export: format_version: expected " +
                                                          std::to_string(export_format_version));
        // A run begins. An array standing in place of a run is built in the same way and refused
        // as a whole by run_json_problem.
        if (depth_ == 2) {
            ++runs_;
            run_ = std::move(container);
            building_.assign(1, {&run_, ""});
        } else {
            // The path is taken before place() adds the container: afterwards the array around it
            // is one longer, and "failures[0]" would read "failures[1]".
            std::string path = member_path();
            building_.push_back({place(std::move(container)), path});
        }
        ++depth_;
        return true;
    }

    bool close()
    {
        // Lowered first, so the depth left over tells what has ended: 3 or more a container inside
        // a run, 2 the run itself, 1 the array of runs, 0 the document. The parser has already
        // matched the brackets.
        --depth_;
        if (depth_ >= 3)
            building_.pop_back();
        else if (depth_ == 2)
            hand_over();
        else if (depth_ == 1)
            runs_seen_ = true;
        else
            ended_ = true;
        return true;
    }

    // Where the next value goes, from the run: "card.vendor_id", "failures[0]".
    std::string member_path() const
    {
        const auto &[into, path] = building_.back();
        if (into->is_array())
            return path + "[" + std::to_string(into->size()) + "]";
        return path + (path.empty() ? "" : ".") + printable_text(key_);
    }

    // A key given twice would leave one of its values unread, whichever the
    // parser kept: refused, as any other fault of the run.
    json *place(json &&given)
    {
        // Only the innermost open container grows. Adding to an array may move its items, but by
        // then those items are closed and building_ holds no pointer to them.
        json &into = *building_.back().first;
        if (into.is_array()) {
            into.push_back(std::move(given));
            return &into.back();
        }
        if (into.contains(key_))
            throw export_problem(run_name() + ": " + member_path() + ": given twice");
        // The pointer to the value's new place is what open() keeps, so that later values go into
        // it.
        json &member = into[key_];
        member = std::move(given);
        return &member;
    }

    // "run 7 (RUN_ID)", or "run 7" while it has no id as text.
    std::string run_name() const
    {
        std::string name = "run " + std::to_string(runs_);
        // Below depth 3 no run is open and there is no id to give. run_ can also be an array,
        // which has no keys to look for.
        if (depth_ >= 3 && run_.is_object()) {
            auto id = run_.find("run_id");
            if (id != run_.end() && id->is_string())
                name += " (" + printable_text(id->get<std::string>()) + ")";
        }
        return name;
    }

    void hand_over()
    {
        // The pointers lead into run_, which is read whole from here on and emptied at the end.
        building_.clear();
        depth_ = 3;  // named as a run being read
        std::string problem = run_json_problem(run_);
        // Taken while depth_ is still 3, as run_name() leaves the id out below that.
        std::string name = run_name();
        depth_ = 2;
        if (!problem.empty())
            throw export_problem(name + ": " + problem);
        // run_from_json gets only what has passed the rules. What take_ throws goes out through
        // the parser to the caller of read_export.
        take_(run_from_json(run_));
        run_ = nullptr;
    }

    // A reference, so the function given must live as long as the reader, as it does in
    // read_export.
    const std::function<void(run_record &&)> &take_;
    int depth_ = 0;  // 1 in the document's object, 2 in its runs, 3 and more in a run
    std::string top_key_, key_;
    // Each is set once its part has been read, and stays set.
    bool format_seen_ = false, runs_seen_ = false, ended_ = false;
    // Raised when a run begins, not when it is handed over, so a run at fault has its own number,
    // counted from 1.
    long runs_ = 0;
    json run_;
    // Empty between runs; the first entry is the run itself, with an empty path, and the last is
    // where the next value goes.
    std::vector<std::pair<json *, std::string>> building_;  // the containers open in the run, each with its path
};

// A file descriptor read in large blocks, which keeps the first read error
// (the parser sees only the end of its input).
class descriptor_input : public std::streambuf {
public:
    explicit descriptor_input(int fd) : fd_(fd) {}
    int read_error() const { return error_; }

protected:
    // Called when the block is used up; fills it again and points the stream at the bytes it got.
    int_type underflow() override
    {
        ssize_t got;
        // A read interrupted by a signal before it got anything is tried again, not taken for an
        // error.
        do
            got = ::read(fd_, block_, sizeof block_);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // The stream is told of an end in both cases, so the error is kept here for
            // read_export_file to ask about.
            if (got < 0)
                error_ = errno;
            return traits_type::eof();
        }
        setg(block_, block_, block_ + got);
        // Through to_int_type, as a byte 0xFF held in a signed char would otherwise look like the
        // end of the input.
        return traits_type::to_int_type(block_[0]);
    }

private:
    int fd_;
    int error_ = 0;
    char block_[1 << 16];
};

} // namespace

std::string run_json_problem(const json &run)
{
    std::string problem = object_problem(run, run_rules());
    // A path loses its leading dot: ".serial: expected ..." becomes "serial: expected ...". A run
    // that is no object has no path, and gives "the run: expected an object".
    if (!problem.empty())
        return problem[0] == '.' ? problem.substr(1) : "the run" + problem;
    // Both keys are known to be there and of the right type by now, which reading them this way
    // needs.
    if (run["started"] != iso8601_utc(run["started_us"].get<int64_t>()))
        return "started: not the time of started_us";
    return "";
}

void read_export(std::istream &in, const std::function<void(run_record &&)> &take)
{
    export_reader reader(take);
    // The result is not looked at, since the reader's events return true or throw. The parser also
    // reads on past the document's end, so text after it is a fault.
    json::sax_parse(in, &reader);
    reader.finish();
}

void read_export_file(const std::string &path, const std::function<void(run_record &&)> &take)
{
    bool standard_input = path == "-";
    std::string name = standard_input ? "standard input" : printable_text(path);
    int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw export_problem("cannot open " + name + " (" + strerror(errno) + ")");
    // Closes the file on return and on an exception alike, but leaves standard input open, as it
    // was not opened here.
    struct closing {
        int fd;
        ~closing()
        {
            if (fd != STDIN_FILENO)
                close(fd);
        }
    } closer{fd};
    descriptor_input input(fd);
    std::istream in(&input);
    try {
        read_export(in, take);
    } catch (const export_problem &e) {
        // After a failed read the parser saw a text cut short, and its complaint is only a
        // consequence. It is dropped here, and the read error is thrown below instead.
        if (input.read_error() == 0)
            throw export_problem(name + ": " + e.what());
    }
    // Asked without an exception too: a read can fail just after the document's last bracket, when
    // the parser has found nothing wrong.
    if (input.read_error() != 0)
        throw export_problem("cannot read " + name + " (" + strerror(input.read_error()) + ")");
}
