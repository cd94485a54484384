#include "check/report.h"

#include <stdio.h>

#include <libxml/xmlwriter.h>
#include <nlohmann/json.hpp>

#include "check/station_record.h"
#include "record/hex.h"
#include "record/run_json.h"
#include "record/utc_time.h"

namespace {

// Milliseconds, or finer for a share of the run.
std::string seconds(double duration, int decimals = 3)
{
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, duration);
    return text;
}

bool passed(const check_result &result) { return good_pairs(result) == line_pairs; }

const char *result_word(const check_result &result) { return passed(result) ? "PASS" : "FAIL"; }

// The report's own facts, then the run as its record's JSON gives it (the
// export's shape), without its failures and settle times: the pairs say more. Its attempt is
// null: the store numbers it once it holds the run, after the verdict, and
// the run id finds it in the records.
nlohmann::ordered_json identity_json(const check_result &result)
{
    nlohmann::ordered_json identity{{"report_format", report_format_version},
                                    {"program", result.identity.program},
                                    {"settle_budget_micros", long(settle_budget_micros)},
                                    {"marginal_beyond_micros", long(marginal_beyond_micros)}};
    const nlohmann::ordered_json run = run_to_json(station_record(result));
    for (const auto &[key, value] : run.items())
        if (key != "failures" && key != "settle_times")
            identity[key] = value;
    return identity;
}

// The identity as JUnit properties, name and value, the card's flattened:
// "" where the JSON has null, seconds to the microsecond.
std::vector<std::pair<std::string, std::string>> identity_facts(const nlohmann::ordered_json &identity)
{
    std::vector<std::pair<std::string, std::string>> facts;
    for (const auto &[key, value] : identity.items()) {
        if (value.is_object()) {
            for (const auto &[inner, fact] : value.items())
                facts.emplace_back(inner, fact.get<std::string>());
        } else if (value.is_null()) {
            facts.emplace_back(key, "");
        } else if (value.is_string()) {
            facts.emplace_back(key, value.get<std::string>());
        } else if (value.is_number_float()) {
            facts.emplace_back(key, seconds(value.get<double>(), 6));
        } else {
            facts.emplace_back(key, value.dump());
        }
    }
    return facts;
}

// libxml2's writer, which escapes what it is given, into a string.
class xml_writer {
public:
    xml_writer() : buffer_(xmlBufferCreate()), writer_(xmlNewTextWriterMemory(buffer_, 0))
    {
        xmlTextWriterSetIndent(writer_, 1);
        xmlTextWriterSetIndentString(writer_, BAD_CAST "  ");
        xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr);
    }
    ~xml_writer()
    {
        if (writer_)
            xmlFreeTextWriter(writer_);
        xmlBufferFree(buffer_);
    }
    xml_writer(const xml_writer &) = delete;
    xml_writer &operator=(const xml_writer &) = delete;

    void start(const char *element) { xmlTextWriterStartElement(writer_, BAD_CAST element); }
    void end() { xmlTextWriterEndElement(writer_); }
    void attribute(const char *name, const std::string &value)
    {
        xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST value.c_str());
    }
    void text(const std::string &value) { xmlTextWriterWriteString(writer_, BAD_CAST value.c_str()); }

    std::string document()
    {
        xmlTextWriterEndDocument(writer_);
        xmlFreeTextWriter(writer_);  // flushes into the buffer
        writer_ = nullptr;
        return std::string(reinterpret_cast<const char *>(xmlBufferContent(buffer_)), size_t(xmlBufferLength(buffer_)));
    }

private:
    xmlBufferPtr buffer_;
    xmlTextWriterPtr writer_;
};

// "398 us from L5 to U26 and 399 us from U26 to L5"; a direction whose lines
// never settled is left out.
std::string settle_times_text(int pair, const pair_verdict &verdict)
{
    std::string text;
    for (direction way : both_directions) {
        long micros = verdict.directions[direction_index(way)].settle_micros;
        if (micros < 0)
            continue;
        text += (text.empty() ? "" : " and ") + std::to_string(micros) + " us from " + direction_name(pair, way);
    }
    return text;
}

// "398 us from L5 to U26 and 399 us from U26 to L5, beyond 250 us" where the
// budget's share names it, or one limit of the part names both directions;
// else each direction named with its own limit.
std::string marginal_text(int pair, const pair_verdict &verdict)
{
    const direction_verdict &one = verdict.directions[0], &other = verdict.directions[1];
    bool by_part = one.marginal_by == marginal_limit::part_population ||
                   other.marginal_by == marginal_limit::part_population;
    if (!by_part || (one.marginal && other.marginal && marginal_limit_text(one) == marginal_limit_text(other)))
        return settle_times_text(pair, verdict) + ", beyond " + marginal_limit_text(one);
    std::string text;
    for (direction way : both_directions) {
        const direction_verdict &named = verdict.directions[direction_index(way)];
        if (named.marginal)
            text += (text.empty() ? "" : "; ") + std::to_string(named.settle_micros) + " us from " +
                    direction_name(pair, way) + ", beyond " + marginal_limit_text(named);
    }
    return text;
}

nlohmann::ordered_json marginal_by_json(marginal_limit by)
{
    switch (by) {
    case marginal_limit::budget_share: return "budget_share";
    case marginal_limit::part_population: return "part_population";
    case marginal_limit::none: break;
    }
    return nullptr;
}

nlohmann::ordered_json population_json(const part_population &population)
{
    if (!population.read)
        return nullptr;
    return {{"cards", population.cards},
            {"most_cards", long(population_most_cards)},
            {"least_cards", long(population_least_cards)},
            {"spread_factor", population_spread_factor},
            {"floor_micros", long(population_floor_micros)}};
}

// A good pair that settles late: a card that passes, but may not for long.
bool marginal_and_good(const pair_verdict &verdict) { return verdict.marginal && verdict.state == pair_state::good; }

} // namespace

int good_pairs(const check_result &result)
{
    int good = 0;
    for (const auto &verdict : result.verdicts)
        good += verdict.state == pair_state::good;
    return good;
}

std::string text_report(const check_result &result)
{
    std::string text;
    int marginal = 0;
    for (int k = 0; k < line_pairs; ++k)
        if (result.verdicts[k].state != pair_state::good)
            text += pair_name(k) + ": " + result.verdicts[k].message + "\n";
    // Not "pair ...": a line that begins so names a faulty pair.
    for (int k = 0; k < line_pairs; ++k)
        if (marginal_and_good(result.verdicts[k])) {
            ++marginal;
            text += "marginal: " + pair_name(k) + " settles only after " + marginal_text(k, result.verdicts[k]) + "\n";
        }
    text += std::string(result_word(result)) + " card at " + hex_text(result.identity.card.io_base, 4) + ": " +
            std::to_string(good_pairs(result)) + " of " + std::to_string(line_pairs) + " line pairs good, " +
            (marginal ? std::to_string(marginal) + " of them marginal, " : "") + passes_counted(result.passes) + "\n";
    return text;
}

std::string junit_report(const check_result &result)
{
    const run_identity &run = result.identity;
    const int cases = line_pairs * direction_count;
    int failures = 0;
    for (const auto &pair : result.verdicts)
        for (const auto &way : pair.directions)
            failures += way.state != pair_state::good;
    // Each test case gets its share of the run: every pattern drives or
    // reads every line.
    std::string case_time = seconds(result.duration_seconds / cases, 6);
    xml_writer xml;
    // Each test case's class names the card, so that collectors that group
    // by class keep cards apart; the suite names the card and the run's
    // start, so that those that merge suites of one name keep a card's
    // retests apart.
    const std::string card_name =
        run.serial.empty() ? run.program + " card at " + hex_text(run.card.io_base, 4) : run.serial;
    xml.start("testsuites");
    xml.start("testsuite");
    xml.attribute("name", card_name + " at " + iso8601_utc(run.started_us));
    xml.attribute("package", run.program);
    xml.attribute("id", "0");
    // The format's schemas take the start to the second, without a zone:
    // "2026-12-22T22:28:42".
    xml.attribute("timestamp", iso8601_utc(run.started_us).substr(0, 19));
    xml.attribute("hostname", run.station);
    xml.attribute("tests", std::to_string(cases));
    xml.attribute("failures", std::to_string(failures));
    xml.attribute("errors", "0");
    const nlohmann::ordered_json identity = identity_json(result);
    xml.attribute("time", seconds(identity.at("duration_seconds").get<double>(), 6));
    xml.start("properties");
    std::vector<std::pair<std::string, std::string>> facts = identity_facts(identity);
    // Each pair's settle time in each direction, "" where its lines never
    // read what was driven; then the marginal pairs, "05 12".
    std::string marginal;
    for (int k = 0; k < line_pairs; ++k) {
        for (direction way : both_directions) {
            long micros = result.verdicts[k].directions[direction_index(way)].settle_micros;
            facts.emplace_back("settle_micros " + direction_name(k, way), micros < 0 ? "" : std::to_string(micros));
        }
        if (result.verdicts[k].marginal)
            marginal += (marginal.empty() ? "" : " ") + pair_name(k).substr(5, 2);
    }
    facts.emplace_back("marginal_pairs", marginal);
    // How many earlier cards of the part set the limits, "" where none were read.
    facts.emplace_back("part_population_cards",
                       result.population.read ? std::to_string(result.population.cards) : std::string());
    for (const auto &fact : facts) {
        xml.start("property");
        xml.attribute("name", fact.first);
        xml.attribute("value", fact.second);
        xml.end();
    }
    xml.end();
    for (int k = 0; k < line_pairs; ++k) {
        for (int d = 0; d < direction_count; ++d) {
            const direction_verdict &verdict = result.verdicts[k].directions[d];
            xml.start("testcase");
            xml.attribute("classname", card_name);
            xml.attribute("name", pair_name(k) + ", " + direction_name(k, both_directions[d]));
            xml.attribute("time", case_time);
            if (verdict.state != pair_state::good) {
                xml.start("failure");
                xml.attribute("type", pair_state_id(verdict.state));
                xml.attribute("message", verdict.message);
                xml.text(verdict.message + "\nfailed in " + std::to_string(verdict.failed_passes) + " of " +
                         passes_counted(result.passes) + ": " + passes_listed(verdict.failing));
                xml.end();
            }
            xml.end();
        }
    }
    // Empty, but required by the strictest schema of the format.
    xml.start("system-out");
    xml.end();
    xml.start("system-err");
    xml.end();
    return xml.document();
}

std::string json_report(const check_result &result)
{
    nlohmann::ordered_json report = identity_json(result);
    report["part_population"] = population_json(result.population);
    report["good_pairs"] = good_pairs(result);
    auto failing = pass_ranges_json<nlohmann::ordered_json>;
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (int k = 0; k < line_pairs; ++k) {
        const pair_verdict &verdict = result.verdicts[k];
        nlohmann::ordered_json directions;
        for (int d = 0; d < direction_count; ++d) {
            const direction_verdict &way = verdict.directions[d];
            directions[direction_id(both_directions[d])] = {
                {"name", direction_name(k, both_directions[d])},
                {"state", pair_state_id(way.state)},
                {"message", way.message},
                {"failed_passes", way.failed_passes},
                {"failing_passes", failing(way.failing)},
                {"settle_micros", way.settle_micros < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(way.settle_micros)},
                {"marginal", way.marginal},
                {"marginal_by", marginal_by_json(way.marginal_by)},
                {"part_cards", way.part_limit.cards},
                {"part_median_micros", way.part_limit.cards ? nlohmann::ordered_json(way.part_limit.median)
                                                            : nlohmann::ordered_json()},
                {"part_limit_micros", way.part_limit.micros < 0 ? nlohmann::ordered_json()
                                                                : nlohmann::ordered_json(way.part_limit.micros)},
            };
        }
        pairs.push_back({
            {"pair", k},
            {"name", pair_name(k)},
            {"lower", lower_line_name(k)},
            {"upper", upper_line_name(k)},
            {"state", pair_state_id(verdict.state)},
            {"message", verdict.message},
            {"failed_passes", verdict.failed_passes},
            {"failing_passes", failing(verdict.failing)},
            {"marginal", verdict.marginal},
            {"directions", directions},
        });
    }
    report["pairs"] = pairs;
    return report.dump(2) + "\n";
}
