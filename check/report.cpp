#include "check/report.h"

#include <stdio.h>

namespace {

std::string hex4(uint16_t value)
{
    char text[8];
    snprintf(text, sizeof text, "%04X", value);
    return text;
}

std::string xml_escaped(const std::string &text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

bool passed(const check_result &result) { return good_pairs(result) == line_pairs; }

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
    text += std::string(passed(result) ? "PASS" : "FAIL") + " card at " + hex4(result.card) + ": " +
            std::to_string(good_pairs(result)) + " of " + std::to_string(line_pairs) + " line pairs good, " +
            passes_counted(result.passes) + "\n";
    return text;
}

std::string junit_report(const check_result &result)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite name=\"tarnovelix-check card at " + hex4(result.card) + "\" tests=\"" +
           std::to_string(line_pairs) + "\" failures=\"" + std::to_string(line_pairs - good_pairs(result)) +
           "\" errors=\"0\">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"card\" value=\"" + hex4(result.card) + "\"/>\n";
    xml += "      <property name=\"passes\" value=\"" + std::to_string(result.passes) + "\"/>\n";
    xml += "    </properties>\n";
    for (int k = 0; k < line_pairs; ++k) {
        const pair_verdict &verdict = result.verdicts[k];
        xml += "    <testcase classname=\"tarnovelix-check\" name=\"" + xml_escaped(pair_name(k)) + "\"";
        if (verdict.state == pair_state::good) {
            xml += "/>\n";
            continue;
        }
        std::string message = xml_escaped(verdict.message);
        xml += ">\n      <failure type=\"" + std::string(pair_state_id(verdict.state)) + "\" message=\"" + message +
               "\">" + message + "</failure>\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

std::string json_report(const check_result &result)
{
    std::string json = "{\n";
    json += "  \"result\": " + json_string(passed(result) ? "PASS" : "FAIL") + ",\n";
    json += "  \"card\": " + json_string(hex4(result.card)) + ",\n";
    json += "  \"passes\": " + std::to_string(result.passes) + ",\n";
    json += "  \"good_pairs\": " + std::to_string(good_pairs(result)) + ",\n";
    json += "  \"pairs\": [\n";
    for (int k = 0; k < line_pairs; ++k) {
        const pair_verdict &verdict = result.verdicts[k];
        json += "    {\"pair\": " + std::to_string(k) + ", \"name\": " + json_string(pair_name(k)) +
                ", \"lower\": " + json_string(lower_line_name(k)) + ", \"upper\": " +
                json_string(upper_line_name(k)) + ", \"state\": " + json_string(pair_state_id(verdict.state)) +
                ", \"failed_passes\": " + std::to_string(verdict.failed_passes) +
                ", \"message\": " + json_string(verdict.message) + "}";
        json += k + 1 < line_pairs ? ",\n" : "\n";
    }
    json += "  ]\n}\n";
    return json;
}
