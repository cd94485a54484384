#include "check/report.h"

#include <math.h>
#include <stdio.h>

#include <libxml/xmlwriter.h>
#include <nlohmann/json.hpp>

#include "record/hex.h"
#include "record/run_fields.h"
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

typedef std::vector<std::pair<std::string, std::string>> facts;

// The identity as name and value, in the order the reports give it.
facts identity_facts(const check_result &result)
{
    const run_identity &run = result.identity;
    facts all{
        {"report_format", std::to_string(report_format_version)},
        {"program", run.program},
        {"program_version", run.program_version},
        {"run_id", run.run_id},
        // Numbered by the store once it holds the run, after the verdict:
        // the run id finds it in the records.
        {"attempt", ""},
        {"station", run.station},
        {"operator", run.operator_name},
        {"serial", run.serial},
    };
    facts card = card_facts(run.card);
    all.insert(all.end(), card.begin(), card.end());
    all.insert(all.end(), {
        {"started", iso8601_utc(run.started_us)},
        {"duration_seconds", seconds(result.duration_seconds)},
        {"passes", std::to_string(result.passes)},
        {"result", result_word(result)},
    });
    return all;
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
    for (int k = 0; k < line_pairs; ++k)
        if (result.verdicts[k].state != pair_state::good)
            text += pair_name(k) + ": " + result.verdicts[k].message + "\n";
    text += std::string(result_word(result)) + " card at " + hex_text(result.identity.card.io_base, 4) + ": " +
            std::to_string(good_pairs(result)) + " of " + std::to_string(line_pairs) + " line pairs good, " +
            passes_counted(result.passes) + "\n";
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
    // The suite and each test case's class name the card, so that collectors
    // that group by class keep cards apart.
    const std::string card_name =
        run.serial.empty() ? run.program + " card at " + hex_text(run.card.io_base, 4) : run.serial;
    xml.start("testsuites");
    xml.start("testsuite");
    xml.attribute("name", card_name);
    xml.attribute("package", run.program);
    xml.attribute("id", "0");
    // The format's schemas take the start to the second, without a zone:
    // "2026-12-22T22:28:42".
    xml.attribute("timestamp", iso8601_utc(run.started_us).substr(0, 19));
    xml.attribute("hostname", run.station);
    xml.attribute("tests", std::to_string(cases));
    xml.attribute("failures", std::to_string(failures));
    xml.attribute("errors", "0");
    xml.attribute("time", seconds(result.duration_seconds));
    xml.start("properties");
    for (const auto &fact : identity_facts(result)) {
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
    const run_identity &run = result.identity;
    auto text_or_null = [](const std::string &text) { return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text); };
    nlohmann::ordered_json report;
    report["report_format"] = report_format_version;
    report["program"] = run.program;
    report["program_version"] = run.program_version;
    report["run_id"] = run.run_id;
    report["attempt"] = nullptr;
    report["station"] = run.station;
    report["operator"] = text_or_null(run.operator_name);
    report["serial"] = text_or_null(run.serial);
    nlohmann::ordered_json card;
    for (const auto &fact : card_facts(run.card))
        card[fact.first] = fact.second;
    report["card"] = card;
    report["started"] = iso8601_utc(run.started_us);
    report["duration_seconds"] = std::round(result.duration_seconds * 1000) / 1000;
    report["passes"] = result.passes;
    report["result"] = result_word(result);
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
            {"directions", directions},
        });
    }
    report["pairs"] = pairs;
    return report.dump(2) + "\n";
}
